#include "components.h"

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../ui/progress.h"
#include "exception_guard.h"
#include "stage_steps.h"

namespace {

const UINT QUIET_ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
// The quoted tool path, the options and the quoted component path.
const size_t COMMAND_SIZE = 2 * PATH_BUFFER_SIZE + 32;
const char TOOL_NAME[] = "regsvr32.exe";
const char TOOL_OPTIONS[] = " /u /s \"";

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
// goes on as if the unregistration had failed.
void waitForTool(HANDLE process) {
  DWORD started = GetTickCount();
  for (;;) {
    DWORD waited = GetTickCount() - started;
    if (waited >= runState.componentToolLimitMs) break;
    DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE,
                                           runState.componentToolLimitMs - waited, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    pumpPendingMessages();
  }
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
}

// 1 when the tool was started (and has ended, or was ended at the limit); 0 when the
// in-process road must be taken.
int unregisterWithTool(const char* path) {
  char tool[PATH_BUFFER_SIZE];
  char* command = NULL;
  if (!systemFilePath(tool, TOOL_NAME) || !allocateWorkBlock(COMMAND_SIZE, &command)) {
    return 0;
  }
  int started = 0;
  if (buildCommand(command, tool, path)) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    ProcessHandles process;
    started = CreateProcessA(tool, command, NULL, NULL, TRUE, NORMAL_PRIORITY_CLASS, NULL, NULL,
                             &startup, &process.info) != 0;
    if (started && process.info.hProcess) waitForTool(process.info.hProcess);
  }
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

void callUnregisterEntry(const char* path) {
  HMODULE library = LoadLibraryExA(path, NULL, runState.componentLoadFlags);
  if (reinterpret_cast<ULONG_PTR>(library) < 32) return;
  GuardedEntry entry = reinterpret_cast<GuardedEntry>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "DllUnregisterServer")));
  if (entry) callGuarded(entry);
  FreeLibrary(library);
}

void unregisterInProcess(const char* path) {
  UINT savedMode = SetErrorMode(QUIET_ERROR_MODE);
  char savedFolder[PATH_BUFFER_SIZE];
  readCurrentFolder(savedFolder);
  stripTrailingBackslash(savedFolder);
  enterComponentFolder(path);
  callUnregisterEntry(path);
  if (savedFolder[0] != '\0') SetCurrentDirectoryA(savedFolder);
  SetErrorMode(savedMode);
}

}  // namespace

void unregisterComServer(const char* path) {
  UINT savedMode = SetErrorMode(QUIET_ERROR_MODE);
  if (!runState.isVistaOrLater || !unregisterWithTool(path)) unregisterInProcess(path);
  SetErrorMode(savedMode);
}
