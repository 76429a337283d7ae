#include "components.h"

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../ui/progress.h"
#include "exception_guard.h"

namespace {

const UINT QUIET_ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
// The quoted tool path, the options and the quoted component path.
const size_t COMMAND_SIZE = 2 * PATH_BUFFER_SIZE + 32;
const char TOOL_NAME[] = "regsvr32.exe";
const char TOOL_OPTIONS[] = " /u /s \"";
// ERROR_UNHANDLED_EXCEPTION, which this compiler's headers do not name.
const DWORD UNHANDLED_EXCEPTION_ERROR = 574;

// "<tool>" /u /s "<component>"
int buildCommand(char* command, const char* tool, const char* component) {
  return copyText(command, COMMAND_SIZE, "\"") && appendText(command, COMMAND_SIZE, tool) &&
         appendText(command, COMMAND_SIZE, "\"") &&
         appendText(command, COMMAND_SIZE, TOOL_OPTIONS) &&
         appendText(command, COMMAND_SIZE, component) && appendText(command, COMMAND_SIZE, "\"");
}

// Waits for the tool to end, for componentToolLimitMs at most, serving this program's
// windows meanwhile. A tool that has not ended by then (a component whose unregistration
// never returns) is ended, so that it holds the component's file no longer, and the entry
// goes on as if the unregistration had failed. Returns 1 when the tool ended by itself,
// with its exit code in `exitCode`.
int waitForTool(HANDLE process, DWORD* exitCode) {
  DWORD started = GetTickCount();
  for (;;) {
    DWORD waited = GetTickCount() - started;
    if (waited >= runState.componentToolLimitMs) break;
    DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE,
                                           runState.componentToolLimitMs - waited, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    pumpPendingMessages();
  }
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    return 0;
  }
  return GetExitCodeProcess(process, exitCode) != 0;
}

// The tool's line in the log, and the component's outcome: the tool's exit code 0 is the
// registration gone; any other is given as the failure's number.
void logToolEnd(const char* path, const char* command, int ended, DWORD exitCode) {
  char digits[12];
  const char* parts[] = {"started ", command, ended ? ": ended with " : ": ended at the time limit",
                         ended ? unsignedDecimalText(exitCode, digits) : NULL};
  logParts(parts, 4);
  if (ended && exitCode == 0) {
    logAction(LOG_REMOVED, LOG_COMPONENT, path, NULL);
  } else {
    logActionNumber(LOG_FAILED, LOG_COMPONENT, path, "error", ended ? exitCode : ERROR_TIMEOUT);
  }
}

// Starts the tool and waits for it. 1 when it was started; 0 (logged) when it could not be.
int runTool(const char* path, const char* tool, char* command) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  ProcessHandles process;
  if (!CreateProcessA(tool, command, NULL, NULL, TRUE, NORMAL_PRIORITY_CLASS, NULL, NULL, &startup,
                      &process.info)) {
    logNotStarted(&command, 1, GetLastError());
    return 0;
  }
  DWORD exitCode = 0;
  const int ended = waitForTool(process.info.hProcess, &exitCode);
  logToolEnd(path, command, ended, exitCode);
  return 1;
}

// 1 when the tool was started (and has ended, or was ended at the limit); 0 when the
// in-process road must be taken.
int unregisterWithTool(const char* path) {
  char tool[PATH_BUFFER_SIZE];
  char* command = NULL;
  if (!systemFilePath(tool, TOOL_NAME) || !allocateWorkBlock(COMMAND_SIZE, &command)) {
    return 0;
  }
  const int started = buildCommand(command, tool, path) && runTool(path, tool, command);
  releaseBlock(&command);
  return started;
}

// The component's folder becomes the current folder while it runs, so that what it loads
// beside itself is found. Returns with the folder changed when the path has one.
void enterComponentFolder(const char* path) {
  char folder[PATH_BUFFER_SIZE];
  if (copyText(folder, sizeof folder, path) && cutAtLastBackslash(folder))
    SetCurrentDirectoryA(folder);
}

// Loads the component and calls its DllUnregisterServer. Returns 0 when that was done,
// otherwise the platform's error: the library or its entry could not be had, or an
// exception ended the call.
DWORD callUnregisterEntry(const char* path) {
  HMODULE library = LoadLibraryExA(path, NULL, runState.componentLoadFlags);
  if (reinterpret_cast<ULONG_PTR>(library) < 32) return GetLastError();
  GuardedEntry entry = reinterpret_cast<GuardedEntry>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "DllUnregisterServer")));
  DWORD error = entry ? ERROR_SUCCESS : GetLastError();
  if (entry && !callGuarded(entry)) error = UNHANDLED_EXCEPTION_ERROR;
  FreeLibrary(library);
  return error;
}

void unregisterInProcess(const char* path) {
  UINT savedMode = SetErrorMode(QUIET_ERROR_MODE);
  char savedFolder[PATH_BUFFER_SIZE];
  readCurrentFolder(savedFolder);
  stripTrailingBackslash(savedFolder);
  enterComponentFolder(path);
  const DWORD error = callUnregisterEntry(path);
  if (savedFolder[0] != '\0') SetCurrentDirectoryA(savedFolder);
  SetErrorMode(savedMode);
  if (error == ERROR_SUCCESS) {
    logAction(LOG_REMOVED, LOG_COMPONENT, path, NULL);
  } else {
    logActionNumber(LOG_FAILED, LOG_COMPONENT, path, "error", error);
  }
}

}  // namespace

void unregisterComServer(const char* path) {
  // A dry run starts no tool and loads no component: the registration would go.
  if (runState.dryRun) {
    logAction(LOG_REMOVED, LOG_COMPONENT, path, NULL);
    return;
  }
  UINT savedMode = SetErrorMode(QUIET_ERROR_MODE);
  if (!runState.isVistaOrLater || !unregisterWithTool(path)) unregisterInProcess(path);
  SetErrorMode(savedMode);
}
