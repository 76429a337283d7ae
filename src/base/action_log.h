// The action log: one plain-text line per action of the run, written to the file the
// "/L=" option names (or, in a dry run, beside the program). Nothing is written, and every
// call returns at once, when no log is open. The lines go through a buffer of a fixed size
// that is written out when full, at the end of each stage and when the log closes, so a
// run that is killed loses at most the tail of the stage it was in. A log that cannot be
// made changes nothing else in the run.
//
// Every line is made of fixed words of the program and texts of the data (paths, names),
// copied as they stand in the data's code page; a data text is never used as a format.
//
// docs/LOG.md lists every line. Line forms (the subject is a full path, a registry path, or a
// command line):
//   <outcome> <kind> <subject>
//   <outcome> <kind> <subject> (<detail>)
//   <outcome> <kind> <subject> (<label> <number>)
// for example "removed file C:\Program Files\Maker\Product\tool.dll",
// "skipped folder C:\Windows (protected: C:\Windows)", "failed file C:\x.dll (error 5)",
// "kept file C:\Common\shared.dll (shared count now 2)".
#ifndef DRAVELIX_BASE_ACTION_LOG_H
#define DRAVELIX_BASE_ACTION_LOG_H

#include <windows.h>
#include <stdint.h>

enum LogKind {
  LOG_FILE,          // "file"
  LOG_FOLDER,        // "folder"
  LOG_SHORTCUT,      // "shortcut": a shortcut file
  LOG_KEY,           // "key": a registry key and everything below it
  LOG_VALUE,         // "value": a registry value, written key\\value as the data has it
  LOG_SHARED_COUNT,  // "shared count": a file's value under SharedDLLs
  LOG_FONT,          // "font": a font's registration
  LOG_COMPONENT,     // "component": a component's registration
  LOG_COMMAND,       // "command": the data's command line
  LOG_KIND_COUNT
};

// What became of an entry. A stage states it once, as the run does it; in a dry run the
// writer puts it in the dry run's words ("would remove", "would skip", ...), and the run
// and the dry run take the same decisions.
enum LogOutcome {
  LOG_REMOVED,    // "removed"; in a dry run "would remove"
  LOG_NOT_THERE,  // "not there": nothing to remove (the same words in a dry run)
  LOG_KEPT,       // "kept": kept on purpose (a shared count that other products hold)
  LOG_DECLINED,   // "declined": the user (or the run's decision) said No
  LOG_SKIPPED,    // "skipped": protected, too long, a link, not usable
  LOG_FAILED,     // "failed": the platform refused; detail "error N"
  LOG_SCHEDULED,  // "scheduled": to go at the next restart
  LOG_LOWERED,    // "lowered": a shared count lowered; detail "shared count now N"
  LOG_REMOVED_IF_EMPTY,  // only in a dry run, "would remove if empty": a folder that may be
                         // empty by then, which the dry run cannot know
  LOG_OUTCOME_COUNT
};

// Opens (and empties) the log file at `path`. A path that names a link, a device, a folder
// or a file with a second name, or a file that cannot be made, gives no log: returns 0 and
// the run goes on. A write to the file that fails ends the log there.
int openActionLog(const char* path);
// The same for a path given in the platform's wide form (NT), whose name the code page may
// not spell: its folder is reached by the code page's exact or short form of it, and the
// file is made by its wide name. A folder with no exact form here gives no log.
int openActionLogWide(const WCHAR* path);
// Writes what is buffered and closes the log. Safe to call when none is open.
void closeActionLog();
// 1 while a log is open: a caller may skip work whose only use is a log line.
int actionLogOpen();
// Writes out what is buffered.
void flushActionLog();
// 1 when `path` names the open log file itself, by its volume and index whatever its
// spelling: a stage that meets it keeps it ("kept file <path> (action log)"), since the
// run's own handle would make it look in use. 0 with no log open or a file not there.
int isActionLogFile(const char* path);
// 0 when a listed file with this index (0: the file system gives none) cannot be the log,
// so that a walk asks isActionLogFile only of a file that may be.
int mayBeActionLog(uint64_t index);

// "<outcome> <kind> <subject>" and, when `detail` is not null, " (<detail>)".
void logAction(LogOutcome outcome, LogKind kind, const char* subject, const char* detail);
// The same with the subject made of `first`, a backslash and `second` (a path that was
// never composed, because it would not fit).
void logActionJoined(LogOutcome outcome, LogKind kind, const char* first, const char* second,
                     const char* detail);
// "<outcome> <kind> <subject> (<label> <number>)": "error 5", "shared count now 2".
void logActionNumber(LogOutcome outcome, LogKind kind, const char* subject, const char* label,
                     uint32_t number);
// "<outcome> <kind> <subject> (protected: <folder>)".
void logProtected(LogOutcome outcome, LogKind kind, const char* subject, const char* folder);

// The groups of the summary line, which counts every entry line once. The dry run's
// "would" lines count in the group of the line the run would write.
enum LogSummaryGroup {
  SUMMARY_REMOVED,    // removed (a font's or a component's registration, a shared count too)
  SUMMARY_NOT_THERE,  // not there
  SUMMARY_KEPT,       // kept, declined, a shared count lowered
  SUMMARY_SKIPPED,    // skipped, a command skipped
  SUMMARY_FAILED,     // failed, a program or page not started or opened
  SUMMARY_SCHEDULED,  // scheduled (at restart, or for the self-deletion)
  SUMMARY_GROUP_COUNT
};
// "not started <subject> (error N)": a program, the registration tool or the
// self-deletion that could not be started, its subject made of up to `count` parts (a
// null part is left out). Counted as failed.
void logNotStarted(const char* const* subject, int count, DWORD error);
// Counts a line that is not written through logAction and its kin in its group.
void countSummaryLine(LogSummaryGroup group);
// "summary: N removed, N not there, N kept, N skipped, N failed, N scheduled".
void logSummary();

// One line of fixed words and texts, written one after the other: up to `count` parts,
// a null part is left out. For the lines that are not an entry's outcome.
void logParts(const char* const* parts, int count);
// "<label> <number>" as one line, the number in decimal (signed).
void logNumberLine(const char* label, long number);
// "stage <name>" at a stage's start; "stage <name> ended" at its end, which writes the
// buffer out.
void logStageStart(const char* name);
void logStageEnd(const char* name);

// "asked <question> <subject>: <answer>"; a null subject is left out.
void logQuestion(const char* question, const char* subject, const char* answer);
// The dry run's form of a question it does not ask: "would ask <question> <subject>".
void logWouldAsk(const char* question, const char* subject);
// A box's result in words: "ok", "cancel", "yes", "no", "retry", "not shown" (0: the box
// could not be shown), "other".
const char* answerWord(int answer);

// The decimal form of `number` into `text` (12 bytes at least). Returns `text`.
char* decimalText(long number, char* text);
// The same for a number without a sign (an error number, a process's exit code).
char* unsignedDecimalText(uint32_t number, char* text);

#endif
