// The pre-uninstall program and the finishing page.
#include <windows.h>
#include <shellapi.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../effects/effects.h"
#include "../data/records.h"
#include "../data/settings.h"
#include "../folders/folder_macros.h"
#include "../ui/progress.h"
#include "external.h"
#include "external_seams.h"

namespace {

enum { COMMAND_AREA_SIZE = 520, WAIT_STEP_MS = 200 };

// Removes the blanks at the end of a text.
void trimTrailingBlanks(char* text) {
  size_t n = textLength(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

enum { REASON_SIZE = 80 };

// How a command that begins with a folder macro was formed.
enum Expanded {
  EXPANDED,       // the expanded text
  NOT_EXPANDED,   // nothing resolved: the command is taken relative to the program's folder
  NOT_FORMED,     // too long, or no memory: nothing is started
  UNKNOWN_MACRO,  // a token that names no macro: nothing is started, *reason says which
};

// Where the command's first significant character is: after an opening quote and blanks.
size_t firstSignificant(const char* command) {
  size_t first = command[0] == '"' ? 1 : 0;
  while (command[first] == ' ') ++first;
  return first;
}

// 1 when the command's first significant characters are "##": an empty token before a
// program that no macro names.
int opensWithEmptyToken(const char* command) {
  const size_t first = firstSignificant(command);
  return command[first] == '#' && command[first + 1] == '#';
}

// The command expanded when it begins with a folder macro, in *expanded, a block the
// caller releases. A token that names no macro would expand to nothing and leave the
// program relative to the drive root or the current folder ("\bin\tool.exe"): such a
// command is not formed, except for "##" that opens it (checked after the split).
Expanded expandLeadingMacro(const char* command, char** expanded, char* reason) {
  *expanded = NULL;
  const size_t first = firstSignificant(command);
  if (command[first] != '#') return NOT_EXPANDED;
  const size_t skip = opensWithEmptyToken(command) ? first + 2 : 0;
  if (findUnknownMacro(command + skip, reason, REASON_SIZE)) return UNKNOWN_MACRO;
  int length = expandFolderMacros(NULL, command, MACRO_WORK_AREA_SIZE);
  if (length >= MACRO_WORK_AREA_SIZE ||
      !allocateWorkBlock(static_cast<size_t>(length) + 1, expanded)) {
    return NOT_FORMED;
  }
  expandFolderMacros(*expanded, command, length + 1);
  // The same text back (the macro stayed as written): nothing was resolved.
  if ((*expanded)[first] == '#' && textLength(*expanded) == textLength(command)) {
    releaseBlock(expanded);
    return NOT_EXPANDED;
  }
  return EXPANDED;
}

// 1 when a program that an opening "##" leaves is one the platform finds as it is: a full
// path, or a bare name that its search finds ("##msiexec.exe"). A path relative to the
// current drive or folder is not.
int programStandsAlone(const char* program) {
  if (isFullPath(program)) return 1;
  for (; *program; ++program) {
    if (*program == '\\' || *program == '/' || *program == ':') return 0;
  }
  return 1;
}

// A text that opens with a quoted program is split in place into the program (between the
// quotes, without blanks at either end) and the arguments after it, which may be empty.
// Any other text is the program as a whole, with empty arguments.
void splitCommand(char* text, char** program, char** arguments) {
  static char none[] = "";
  *program = text;
  *arguments = none;
  if (text[0] != '"') return;
  char* closing = text + 1;
  while (*closing && *closing != '"') ++closing;
  if (*closing != '"') return;
  *closing = '\0';
  *arguments = skipBlanks(closing + 1);
  *program = skipBlanks(text + 1);
  trimTrailingBlanks(*program);
}

// Waits for the process to end, serving this program's windows every step. The process
// handle tells, not the exit code: a program may end with 259 (STILL_ACTIVE) itself.
// 1 when it has ended; 0 when the handle cannot be waited on, and the run goes on.
int waitServingWindows(HANDLE process) {
  DWORD state;
  while ((state = WaitForSingleObject(process, 0)) == WAIT_TIMEOUT) {
    pumpPendingMessages();
    WaitForSingleObject(process, WAIT_STEP_MS);
  }
  return state == WAIT_OBJECT_0;
}

// One log line about a command, written as runCommand forms it:
// "<before>"<program>" <arguments><after><number><close>"; null parts are left out.
void logCommand(const char* before, const char* program, const char* arguments, const char* after,
                const char* number, const char* close) {
  const char* separator = arguments && arguments[0] ? " " : NULL;
  const char* parts[] = {before, "\"",   program, "\"", separator, separator ? arguments : NULL,
                         after,  number, close};
  logParts(parts, 9);
}

// "not started <command> (error N)", the command as runCommand forms it.
void logCommandNotStarted(const char* program, const char* arguments, DWORD error) {
  const char* separator = arguments && arguments[0] ? " " : NULL;
  const char* parts[] = {"\"", program, "\"", separator, separator ? arguments : NULL};
  logNotStarted(parts, 5, error);
}

// "not started <the data's command> (error 206)": a command that could not be formed whole
// (206: the platform's "file name too long").
void logNotFormed(const char* command) {
  logNotStarted(&command, 1, ERROR_FILENAME_EXCED_RANGE);
}

// "skipped command <the data's command> (<reason>)": a command that is not started because
// it would run something other than the data means.
void logSkippedCommand(const char* command, const char* reason) {
  logAction(LOG_SKIPPED, LOG_COMMAND, command, reason);
}

// How the started program ended, when the run waited for it; "not waited for" otherwise.
void logStarted(const char* program, const char* arguments, HANDLE process, int wait) {
  if (!wait || !waitServingWindows(process)) {
    logCommand("started ", program, arguments, ": not waited for", NULL, NULL);
    return;
  }
  DWORD exitCode = 0;
  char digits[12];
  if (!GetExitCodeProcess(process, &exitCode)) {
    logCommand("started ", program, arguments, ": ended (error ",
               unsignedDecimalText(GetLastError(), digits), ")");
    return;
  }
  logCommand("started ", program, arguments, ": ended with ", unsignedDecimalText(exitCode, digits),
             NULL);
}

// "\"program\"", then a blank and the arguments when there are any. 0 when it does not
// fit the area, which is then not to be used.
int formCommandLine(char* line, const char* program, const char* arguments) {
  int fits = copyText(line, COMMAND_AREA_SIZE, "\"") &&
             appendText(line, COMMAND_AREA_SIZE, program) &&
             appendText(line, COMMAND_AREA_SIZE, "\"");
  if (fits && arguments && arguments[0]) {
    fits =
        appendText(line, COMMAND_AREA_SIZE, " ") && appendText(line, COMMAND_AREA_SIZE, arguments);
  }
  return fits;
}

// Starts the command line from the program's own folder and puts the current folder back
// whatever happens. Fills *started and returns 0 when the process was created; otherwise
// the platform's error.
DWORD startInProgramFolder(char* line, const char* program, char* folders,
                           PROCESS_INFORMATION* started) {
  char* saved = folders;
  char* programFolder = folders + PATH_BUFFER_SIZE;
  if (!readCurrentFolder(saved)) return GetLastError();  // it could not be put back
  if (!copyText(programFolder, PATH_BUFFER_SIZE, program)) return ERROR_FILENAME_EXCED_RANGE;
  if (cutAtLastBackslash(programFolder)) SetCurrentDirectoryA(programFolder);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  BOOL created = startProcessEffect(NULL, line, 1, NORMAL_PRIORITY_CLASS, NULL, &startup, started);
  const DWORD error = created ? ERROR_SUCCESS : GetLastError();
  SetCurrentDirectoryA(saved);
  return error;
}

int startsWith(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return 0;
  }
  return 1;
}

int startsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (foldAscii(*text) != *prefix) return 0;
  }
  return 1;
}

int isWebAddress(const char* document) {
  return startsWithIgnoringCase(document, "http://") ||
         startsWithIgnoringCase(document, "https://");
}

// Cuts an open command at its first "\"%1\"", else at its first "%1".
void cutAtPlaceholder(char* command) {
  const char* placeholders[] = {"\"%1\"", "%1"};
  for (const char* placeholder : placeholders) {
    for (char* p = command; *p; ++p) {
      if (startsWith(p, placeholder)) {
        *p = '\0';
        return;
      }
    }
  }
}

// Reads the default value of a key into `output` (at least 260 bytes). 0 when done; else
// the platform's error code, and `output` is unchanged: the key could not be opened, or
// its value is missing or longer than 259 characters.
LONG readDefaultValue(HKEY root, const char* subKey, char* output) {
  RegistryKey key;
  LONG opened = RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, &key.key);
  if (opened != ERROR_SUCCESS) return opened;
  // Read into a buffer of its own: the sub-key path may be the output area itself, and a
  // value that is missing or too long must leave the output as it was.
  char value[PATH_BUFFER_SIZE];
  LONG size = sizeof value;
  LONG read = RegQueryValueA(key.key, NULL, value, &size);
  if (read != ERROR_SUCCESS) return read;
  value[PATH_BUFFER_SIZE - 1] = '\0';
  copyText(output, PATH_BUFFER_SIZE, value);
  return ERROR_SUCCESS;
}

// Opens the document with the open command of the extension's file type, the document
// in double quotes after it. 0 when the command was started; otherwise the platform's
// error: the type or its command could not be read, or the command could not start.
DWORD openWithTypeCommand(const char* document, const char* extension, char* command) {
  LONG read = readDefaultValue(HKEY_CLASSES_ROOT, extension, command);
  if (read != ERROR_SUCCESS) return static_cast<DWORD>(read);
  if (!appendText(command, COMMAND_AREA_SIZE, "\\shell\\open\\command"))
    return ERROR_FILENAME_EXCED_RANGE;
  read = readDefaultValue(HKEY_CLASSES_ROOT, command, command);
  if (read != ERROR_SUCCESS) return static_cast<DWORD>(read);
  cutAtPlaceholder(command);
  if (!appendText(command, COMMAND_AREA_SIZE, " \"") ||
      !appendText(command, COMMAND_AREA_SIZE, document) ||
      !appendText(command, COMMAND_AREA_SIZE, "\"")) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  // Above 31 when started; 0 when the platform had no memory, else its error.
  const UINT started = startLegacyEffect(command);
  if (started > 31) return ERROR_SUCCESS;
  return started == 0 ? ERROR_NOT_ENOUGH_MEMORY : started;
}

// Opens the document: with the shell, or else with the open command of its type. 0 when
// either started; otherwise the platform's error.
DWORD openDocument(const char* document, const char* extension, char* documentArea,
                   char* commandArea) {
  const char* folder;
  if (!findPageFolder(document, documentArea, &folder)) return ERROR_FILENAME_EXCED_RANGE;
  const INT_PTR result = openDocumentEffect(document, folder);
  if (result > 32) return ERROR_SUCCESS;
  return openWithTypeCommand(document, extension, commandArea);
}

// "opened page <page>", "not opened page <page> (error N)".
void logPageOpened(const char* document, DWORD error) {
  char digits[12];
  if (error) countSummaryLine(SUMMARY_FAILED);
  const char* parts[] = {error ? "not opened page " : "opened page ", document,
                         error ? " (error " : NULL,
                         error ? unsignedDecimalText(error, digits) : NULL, error ? ")" : NULL};
  logParts(parts, 5);
}

// Starts "\"program\" arguments" with the program's folder as the current folder, which is
// put back afterwards; with `wait`, returns only after the program has ended and serves
// this program's windows meanwhile. 1 when started, 0 when it could not be (also when the
// program path or the command line would not fit their areas). Logs the start and how it
// ended. A dry run starts nothing: it logs "would start <line>" and returns 0.
int runCommand(const char* program, const char* arguments, int wait) {
  char* line = NULL;
  char* folders = NULL;
  if (!allocateWorkBlock(COMMAND_AREA_SIZE, &line) ||
      !allocateWorkBlock(2 * PATH_BUFFER_SIZE, &folders)) {
    releaseBlock(&line);
    logCommandNotStarted(program, arguments, ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  ProcessHandles started;
  // Nothing is started unless the start below succeeds.
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  if (!formCommandLine(line, program, arguments)) {
    logCommandNotStarted(program, arguments, error);
  } else if (runState.dryRun) {
    logCommand("would start ", program, arguments, NULL, NULL, NULL);
  } else {
    error = startInProgramFolder(line, program, folders, &started.info);
    if (error) logCommandNotStarted(program, arguments, error);
  }
  releaseBlock(&folders);
  releaseBlock(&line);
  if (error) return 0;
  logStarted(program, arguments, started.info.hProcess, wait);
  return 1;
}

}  // namespace

int findPageFolder(const char* document, char* area, const char** folder) {
  *folder = NULL;
  if (isWebAddress(document)) return 1;
  if (!copyText(area, COMMAND_AREA_SIZE, document)) return 0;
  if (cutAtLastBackslash(area)) *folder = area;
  return 1;
}

void runPreUninstallCommand() {
  const char* command = settingsCommand();
  if (!command || runState.noExternal) return;
  char* expanded = NULL;
  char reason[REASON_SIZE];
  const Expanded how = expandLeadingMacro(command, &expanded, reason);
  if (how == NOT_FORMED) {
    logNotFormed(command);
    return;
  }
  if (how == UNKNOWN_MACRO) {
    logSkippedCommand(command, reason);
    return;
  }
  char* text = expanded;
  if (!text) {
    // Relative to the program's folder, also when it looks like a full path. A command
    // that opens with a quote gets the folder inside the quote, so that its program can
    // still be split off its arguments. A command that does not fit beside the folder is
    // not started rather than started cut.
    text = runState.workPath;
    int quoted = command[0] == '"';
    if (!copyText(text, PATH_BUFFER_SIZE, quoted ? "\"" : "") ||
        !appendText(text, PATH_BUFFER_SIZE, runState.exeFolder) ||
        !addTrailingBackslash(text, PATH_BUFFER_SIZE) ||
        !appendText(text, PATH_BUFFER_SIZE, command + quoted)) {
      logNotFormed(command);
      return;
    }
  }
  char* program;
  char* arguments;
  splitCommand(text, &program, &arguments);
  if (expanded && opensWithEmptyToken(command) && !programStandsAlone(program)) {
    logSkippedCommand(command, "unknown macro ##");
  } else {
    runCommand(program, arguments, settingsFlags() & ST_WAIT_FOR_COMMAND);
  }
  releaseBlock(&expanded);
}

void openFinishingPage(const char* document, const char* extension) {
  if (runState.dryRun) {
    const char* parts[] = {"would open page ", document};
    logParts(parts, 2);
    return;
  }
  char* documentArea = NULL;
  char* commandArea = NULL;
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (allocateWorkBlock(COMMAND_AREA_SIZE, &documentArea) &&
      allocateWorkBlock(COMMAND_AREA_SIZE, &commandArea)) {
    error = openDocument(document, extension, documentArea, commandArea);
  }
  logPageOpened(document, error);
  releaseBlock(&commandArea);
  releaseBlock(&documentArea);
}
