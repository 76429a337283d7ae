#include "action_log.h"

#include "bounded_text.h"
#include "exact_names.h"
#include "handle_guards.h"
#include "held_items.h"
#include "memory.h"
#include "run_state.h"
#include "system_entry.h"
#include "wow64_paths.h"

namespace {

enum : uint32_t { LOG_BUFFER_SIZE = 8192 };

const char* const OUTCOME_WORDS[LOG_OUTCOME_COUNT] = {
    "removed",   "not there", "kept",
    "declined",  "skipped",   "failed",
    "scheduled", "lowered",   "would remove if empty",
};

// The same outcomes in a dry run, which tells what the run would do.
const char* const DRY_RUN_WORDS[LOG_OUTCOME_COUNT] = {
    "would remove", "not there",      "would keep",  "would decline",         "would skip",
    "would fail",   "would schedule", "would lower", "would remove if empty",
};

// The summary group of each outcome, the same in a dry run.
const uint8_t OUTCOME_GROUPS[LOG_OUTCOME_COUNT] = {
    SUMMARY_REMOVED, SUMMARY_NOT_THERE, SUMMARY_KEPT, SUMMARY_KEPT,    SUMMARY_SKIPPED,
    SUMMARY_FAILED,  SUMMARY_SCHEDULED, SUMMARY_KEPT, SUMMARY_REMOVED,
};

const char* const SUMMARY_WORDS[SUMMARY_GROUP_COUNT] = {
    " removed, ", " not there, ", " kept, ", " skipped, ", " failed, ", " scheduled",
};

static_assert(sizeof runState.logSummary / sizeof runState.logSummary[0] == SUMMARY_GROUP_COUNT,
              "one count for each group of the summary");

const char* const KIND_WORDS[LOG_KIND_COUNT] = {
    "file", "folder", "shortcut", "key", "value", "shared count", "font", "component", "command",
};

// Ends the log where it stands: the file is closed and the buffer released.
void stopLog() {
  CloseHandle(runState.logFile);
  runState.logFile = NULL;
  runState.logUsed = 0;
  releaseBlock(&runState.logBuffer);
}

// Writes the buffer out. A write that fails, or reaches the file only in part, ends the
// log there: what came after it would stand behind a gap that nothing in the file shows.
void writeBuffered() {
  if (runState.logUsed == 0) return;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(runState.logFile, runState.logBuffer, runState.logUsed, &written, NULL);
  if (!wrote || written != runState.logUsed) {
    stopLog();
    return;
  }
  runState.logUsed = 0;
}

// A full buffer: its whole lines go out, and the line begun stays for the next write.
void writeWholeLines() {
  uint32_t whole = runState.logUsed;
  while (whole > 0 && runState.logBuffer[whole - 1] != '\n') --whole;
  if (whole == 0) {
    writeBuffered();
    return;
  }
  const uint32_t rest = runState.logUsed - whole;
  runState.logUsed = whole;
  writeBuffered();
  if (!runState.logFile) return;
  for (uint32_t i = 0; i < rest; ++i) runState.logBuffer[i] = runState.logBuffer[whole + i];
  runState.logUsed = rest;
}

void appendByte(char c) {
  if (!runState.logFile) return;
  if (runState.logUsed == LOG_BUFFER_SIZE) writeWholeLines();
  if (runState.logFile) runState.logBuffer[runState.logUsed++] = c;
}

void appendBytes(const char* text) {
  if (!text) return;
  // A line break inside a data text would start a line the program did not write.
  for (; *text; ++text) appendByte(*text == '\r' || *text == '\n' ? ' ' : *text);
}

void endLine() {
  appendByte('\r');
  appendByte('\n');
}

const char* outcomeWord(LogOutcome outcome) {
  if (outcome < 0 || outcome >= LOG_OUTCOME_COUNT) return "?";
  return runState.dryRun ? DRY_RUN_WORDS[outcome] : OUTCOME_WORDS[outcome];
}

const char* kindWord(LogKind kind) {
  return kind >= 0 && kind < LOG_KIND_COUNT ? KIND_WORDS[kind] : "?";
}

void startEntryLine(LogOutcome outcome, LogKind kind) {
  if (outcome >= 0 && outcome < LOG_OUTCOME_COUNT)
    countSummaryLine(static_cast<LogSummaryGroup>(OUTCOME_GROUPS[outcome]));
  appendBytes(outcomeWord(outcome));
  appendBytes(" ");
  appendBytes(kindWord(kind));
  appendBytes(" ");
}

void endWithDetail(const char* first, const char* second) {
  if (first) {
    appendBytes(" (");
    appendBytes(first);
    appendBytes(second);
    appendBytes(")");
  }
  endLine();
}

// A link put where the log is to go would have the run, which may be elevated, write
// through it into a file the person who ran it never named. A read-only file is not
// written either: Windows refuses to open one for writing, whatever the rights of the
// process (the check keeps that rule where the platform is more lenient).
int refusesLog(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
}

// 1 when the open file is a plain file of a disk: no link (one may have been put there
// after the path was tested), no device, and no second name, through which emptying it
// would empty another file.
int isPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
         !(information.dwFileAttributes &
           (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         information.nNumberOfLinks <= 1;
}

// Platforms before NT have no links and no handle-relative calls: the file is opened by
// its path, as a plain file.
HANDLE openPlainFileByPath(const char* path) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL,
                  runState.logMustBeNew ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (!isPlainFile(file) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

typedef DWORD(WINAPI* FinalPathProc)(HANDLE, LPWSTR, DWORD, DWORD);

// `path` in its full form as the platform takes it, in `full` (MAX_PATH characters).
int fullPathOf(const WCHAR* path, WCHAR* full) {
  const DWORD n = GetFullPathNameW(path, MAX_PATH, full, NULL);
  return fitsWhole(n, MAX_PATH) && redirectAsWow64(full);
}

// 1 when the platform names the open file by the full path `path` itself: no link
// anywhere on the way led elsewhere. The platform names it by its long names, so a path
// with a short name in it (a folder the code page cannot spell) is compared in its long
// form. Only "\\?\" (and "UNC" for a share) may stand before the path. Platforms without
// the call (before Vista) rely on the way having been opened without links.
int namedByPath(HANDLE file, const WCHAR* path) {
  FinalPathProc finalPath =
      reinterpret_cast<FinalPathProc>(systemEntry("kernel32.dll", "GetFinalPathNameByHandleW"));
  if (!finalPath) return 1;
  WCHAR full[MAX_PATH];
  const DWORD k = GetLongPathNameW(path, full, MAX_PATH);
  if (!fitsWhole(k, MAX_PATH)) return 0;
  WCHAR named[MAX_PATH + 8];
  const DWORD m = finalPath(file, named, MAX_PATH + 8, 0);
  if (!fitsWhole(m, MAX_PATH + 8)) return 0;
  const WCHAR* rest = named;
  const WCHAR* expected = full;
  if (rest[0] == L'\\' && rest[1] == L'\\' && rest[2] == L'?' && rest[3] == L'\\') rest += 4;
  if (full[0] == L'\\' && full[1] == L'\\') {  // a share: "\\?\UNC\server\..."
    if (!sameWideText(rest, L"UNC", 3)) return 0;
    rest += 3;
    expected += 1;
  }
  return textLengthWide(rest) == textLengthWide(expected) &&
         sameWideText(rest, expected, textLengthWide(expected));
}

// Opens the file `name` of the held folder, or makes it, and empties it: the file is
// opened without following a link, and the file the platform names so must be the one
// asked for, at the full path `full`. INVALID_HANDLE_VALUE when it cannot be, or is not a
// plain file. An existing file is emptied only once it is known to be one.
HANDLE openPlainFileIn(const HeldItem& folder, const WCHAR* name, DWORD length, const WCHAR* full) {
  HeldItem file;
  const DWORD error = runState.logMustBeNew
                          ? makeNewFileIn(folder, name, length, GENERIC_WRITE, &file)
                          : openOrMakeFileIn(folder, name, length, GENERIC_WRITE, &file);
  if (error || !isPlainFile(file.handle) || !namedByPath(file.handle, full) ||
      !SetEndOfFile(file.handle)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE open = file.handle;
  file.handle = NULL;
  return open;
}

// The log file at `path`, every folder on the way opened without following a link.
HANDLE openPlainFile(const char* path) {
  if (!handleCallsAvailable()) return openPlainFileByPath(path);
  HeldItem folder;
  WCHAR name[MAX_PATH];
  DWORD length = 0;
  WCHAR wide[MAX_PATH];
  WCHAR full[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH) ||
      !fullPathOf(wide, full) || openHolderOf(path, WAY_NO_LINKS, &folder, name, &length))
    return INVALID_HANDLE_VALUE;
  return openPlainFileIn(folder, name, length, full);
}

// The log file at the full path `full`, given in the platform's wide form: its folder is
// opened by the code page's exact or short form of it, without following a link, and the
// file by its wide name. INVALID_HANDLE_VALUE where the folder has no exact form.
HANDLE openPlainFileWide(const WCHAR* full) {
  DWORD nameAt = textLengthWide(full);
  while (nameAt > 0 && full[nameAt - 1] != L'\\') --nameAt;
  const DWORD length = textLengthWide(full) - nameAt;
  WCHAR folderWide[MAX_PATH];
  for (DWORD i = 0; i < nameAt; ++i) folderWide[i] = full[i];
  folderWide[nameAt] = L'\0';
  char folderPath[PATH_BUFFER_SIZE];
  HeldItem folder;
  if (nameAt == 0 || length == 0 || !exactPathOf(folderWide, folderPath) ||
      openFolderAt(folderPath, 0, &folder, WAY_NO_LINKS))
    return INVALID_HANDLE_VALUE;
  return openPlainFileIn(folder, full + nameAt, length, full);
}

// The buffer of a log about to open; 0 when it cannot be had, and there is no log.
int haveLogBuffer() {
  return allocateWorkBlock(LOG_BUFFER_SIZE, &runState.logBuffer);
}

// The log starts in `file`; without a file (INVALID_HANDLE_VALUE) its buffer goes and
// there is no log.
int startLog(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    releaseBlock(&runState.logBuffer);
    return 0;
  }
  runState.logFile = file;
  runState.logUsed = 0;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    runState.logVolume = information.dwVolumeSerialNumber;
    runState.logIndex =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  return 1;
}

// The decimal digits of `magnitude` at `text`, ended; returns the end.
char* writeDigits(unsigned long magnitude, char* text) {
  char reversed[12];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude && n < 11);
  while (n > 0) *text++ = reversed[--n];
  *text = '\0';
  return text;
}

}  // namespace

const char* answerWord(int answer) {
  switch (answer) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    case IDRETRY:
      return "retry";
    case 0:
      return "not shown";
    default:
      return "other";
  }
}

int openActionLog(const char* path) {
  if (runState.logFile || !path || !path[0] || refusesLog(GetFileAttributesA(path)) ||
      !haveLogBuffer())
    return 0;
  return startLog(openPlainFile(path));
}

int openActionLogWide(const WCHAR* path) {
  WCHAR full[MAX_PATH];
  if (runState.logFile || !path || !path[0] || !handleCallsAvailable() || !fullPathOf(path, full) ||
      refusesLog(GetFileAttributesW(full)) || !haveLogBuffer())
    return 0;
  return startLog(openPlainFileWide(full));
}

void closeActionLog() {
  if (!runState.logFile) return;
  writeBuffered();
  if (runState.logFile) stopLog();
}

int actionLogOpen() {
  return runState.logFile != NULL;
}

int mayBeActionLog(uint64_t index) {
  return runState.logFile && (index == 0 || index == runState.logIndex);
}

int isActionLogFile(const char* path) {
  if (!runState.logFile) return 0;
  // Reading attributes needs no sharing: the log's own handle, which shares reading
  // only, does not keep this open out.
  FileHandle file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));
  BY_HANDLE_FILE_INFORMATION information;
  if (!file.valid() || !GetFileInformationByHandle(file.handle, &information)) return 0;
  const uint64_t index =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return information.dwVolumeSerialNumber == runState.logVolume && index == runState.logIndex;
}

void flushActionLog() {
  if (runState.logFile) writeBuffered();
}

void logAction(LogOutcome outcome, LogKind kind, const char* subject, const char* detail) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(subject);
  endWithDetail(detail, NULL);
}

void logActionJoined(LogOutcome outcome, LogKind kind, const char* first, const char* second,
                     const char* detail) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(first);
  appendBytes("\\");
  appendBytes(second);
  endWithDetail(detail, NULL);
}

void logActionNumber(LogOutcome outcome, LogKind kind, const char* subject, const char* label,
                     uint32_t number) {
  if (!runState.logFile) return;
  char digits[12];
  startEntryLine(outcome, kind);
  appendBytes(subject);
  appendBytes(" (");
  appendBytes(label);
  appendBytes(" ");
  appendBytes(unsignedDecimalText(number, digits));
  appendBytes(")");
  endLine();
}

void logProtected(LogOutcome outcome, LogKind kind, const char* subject, const char* folder) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(subject);
  endWithDetail("protected: ", folder);
}

void logParts(const char* const* parts, int count) {
  if (!runState.logFile) return;
  for (int i = 0; i < count; ++i) appendBytes(parts[i]);
  endLine();
}

void logNotStarted(const char* const* subject, int count, DWORD error) {
  if (!runState.logFile) return;
  countSummaryLine(SUMMARY_FAILED);
  appendBytes("not started ");
  for (int i = 0; i < count; ++i) appendBytes(subject[i]);
  char digits[12];
  endWithDetail("error ", unsignedDecimalText(error, digits));
}

void countSummaryLine(LogSummaryGroup group) {
  if (runState.logFile && group >= 0 && group < SUMMARY_GROUP_COUNT) ++runState.logSummary[group];
}

void logSummary() {
  if (!runState.logFile) return;
  appendBytes("summary: ");
  for (int group = 0; group < SUMMARY_GROUP_COUNT; ++group) {
    char digits[12];
    appendBytes(unsignedDecimalText(runState.logSummary[group], digits));
    appendBytes(SUMMARY_WORDS[group]);
  }
  endLine();
}

void logNumberLine(const char* label, long number) {
  char digits[12];
  const char* parts[] = {label, " ", decimalText(number, digits)};
  logParts(parts, 3);
}

void logStageStart(const char* name) {
  const char* parts[] = {"stage ", name};
  logParts(parts, 2);
  flushActionLog();
}

void logStageEnd(const char* name) {
  const char* parts[] = {"stage ", name, " ended"};
  logParts(parts, 3);
  flushActionLog();
}

// A long is 32 bits on both architectures of the platform: 11 characters and the end.
static_assert(sizeof(long) == 4, "decimalText's 12 bytes hold a 32-bit number");

char* decimalText(long number, char* text) {
  // Built from the unsigned magnitude, so the most negative number has its digits too.
  const unsigned long magnitude =
      number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  char* digits = text;
  if (number < 0) *digits++ = '-';
  writeDigits(magnitude, digits);
  return text;
}

char* unsignedDecimalText(uint32_t number, char* text) {
  writeDigits(number, text);
  return text;
}

void logQuestion(const char* question, const char* subject, const char* answer) {
  const char* parts[] = {"asked ", question, subject ? " " : NULL, subject, ": ", answer};
  logParts(parts, 6);
}

void logWouldAsk(const char* question, const char* subject) {
  const char* parts[] = {"would ask ", question, " ", subject};
  logParts(parts, 4);
}
