#include "run_sequence.h"

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/run_state.h"
#include "../data/loader.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../data/settings.h"
#include "../external/external.h"
#include "../folders/protected_folders.h"
#include "../stages/stages.h"
#include "../ui/hidden_window.h"
#include "../ui/message_box.h"
#include "../ui/progress.h"
#include "options.h"
#include "run_log.h"
#include "startup.h"

namespace {

const UINT CONFIRM_STYLE = MB_OKCANCEL | MB_ICONINFORMATION;
const UINT FILES_IN_USE_STYLE = MB_RETRYCANCEL | MB_ICONINFORMATION;
const UINT FINISHED_STYLE = MB_OK | MB_ICONINFORMATION;

// Said after the completion text when a file in use goes only at the next restart, where
// the data has no text of its own for it.
const char RESTART_DEFAULT_TEXT[] =
    "Some files were in use. They will be removed when the computer restarts.";

// Asks for confirmation and waits until no checked file is in use. Returns IDOK to go on;
// anything else is the refusal that ends the run.
int confirmRun() {
  int answer = showMessage(getMessage(MSG_CONFIRM), CONFIRM_STYLE);
  logQuestion("confirmation", NULL, answerWord(answer));
  if (answer != IDOK) return answer;
  while (anyCheckedFileLocked()) {
    answer = showMessage(getMessage(MSG_FILES_IN_USE), FILES_IN_USE_STYLE);
    logQuestion("files in use", NULL, answerWord(answer));
    // A notice that cannot be shown cannot be answered either: asking again would
    // repeat for ever while the file stays in use, so it ends the run like Cancel.
    if (answer == IDCANCEL || answer == 0) return IDCANCEL;
  }
  return IDOK;
}

// Each stage's lines in the log stand between its start and its end, and its end writes
// them out: a run stopped part-way leaves every stage that ended in the log.
void runStage(const char* name, void (*stage)()) {
  logStageStart(name);
  stage();
  logStageEnd(name);
}

// The protected folders are asked of the platform once for the run, after the pre-uninstall
// program has ended when the run waited for it (a program that moves a shell folder is
// seen): every stage's own snapshot then keeps these answers. No stage changes a folder
// they hold; the registry stage, which could change a shell folder's value, comes last.
void runStages() {
  ProtectedFolderSnapshot protectedFolders;
  if (!runState.quiet) openProgressDialog();
  runStage("files", removeFiles);
  runStage("extra paths", removeExtraPaths);
  showProgressStatus(MSG_STAGE_SHORTCUTS);
  runStage("shortcut files", removeShortcutFiles);
  runStage("shortcut folders", removeShortcutFolders);
  showProgressStatus(MSG_STAGE_FOLDERS);
  runStage("install folders", removeInstallFolders);
  showProgressStatus(MSG_STAGE_REGISTRY);
  runStage("registry", removeRegistryEntries);
  closeProgressDialog();
}

// The completion text, and after it the restart text when something goes only at the next
// restart.
void showCompletion() {
  if (!runState.restartPending) {
    showMessage(getMessage(MSG_FINISHED), FINISHED_STYLE);
    return;
  }
  char text[MESSAGE_BUFFER_SIZE];
  const char* restart = getMessage(MSG_RESTART_COMPLETES);
  if (!restart[0]) restart = RESTART_DEFAULT_TEXT;
  copyText(text, sizeof text, getMessage(MSG_FINISHED));
  if (text[0]) appendText(text, sizeof text, "\r\n\r\n");
  appendText(text, sizeof text, restart);
  showMessage(text, FINISHED_STYLE);
}

// The completion box, then the finishing page (which a dry run only names in its log).
void reportCompletion() {
  if (!runState.quiet) showCompletion();
  if (runState.noExternal) return;
  const char* page = settingsPage();
  if (page) openFinishingPage(page, ".htm");
}

void closeRun(int runResult) {
  closeHiddenWindow();
  freeUninstallData();
  // A dry run makes no batch: it names the folders the batch would remove.
  if (runResult == IDOK && !runState.noExternal) scheduleSelfDeletion();
  shutdown();
}

// Ends a run that cannot go on with EXIT_FAILED; a reason that is not the data's is
// written first ("stopped: <reason>").
int endEarly(const char* reason = NULL) {
  if (reason) {
    runState.failure = reason;
    logFailure("stopped: ");
  }
  freeUninstallData();
  shutdown();
  closeRunLog(EXIT_FAILED);
  return EXIT_FAILED;
}

// Why the data could not be had, when the loader was not asked: 0.
int refuseData(const char* reason) {
  runState.failure = reason;
  return 0;
}

// The result of a start-up call; when it failed, the platform's error is kept for the
// reason's line.
int keepingError(int result) {
  if (!result) runState.failureError = GetLastError();
  return result;
}

// A quiet run shows nothing of its own, and nothing of the platform's either: a drive
// without a medium or a file that cannot be opened fails the call instead of asking.
void quietPlatformErrors() {
  if (runState.quiet) SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace

int loadUninstallData() {
  // No path by which the program can open itself.
  if (!runState.exePath[0]) return refuseData("the program's own path cannot be read");
  uint32_t dataOffset = locatorDataOffset();
  if (dataOffset == 0) return refuseData("the data offset is 0: the file holds no data");
  int code = readUninstallData(runState.exePath, dataOffset);
  if (code == LOAD_OK) return 1;
  // Nobody may be there to answer a quiet run: its log says why instead.
  if (code != LOAD_NOT_OPENED && !runState.quiet) reportLoadError(code);
  return 0;
}

int runLoadedData() {
  if (!(settingsFlags() & ST_VISUAL_STYLES)) restrictVisualStyles();
  // Without its window class the run cannot show or ask anything and removes nothing;
  // it says so with the failure code rather than report success.
  if (!keepingError(registerWindowClass()))
    return endEarly("the program's window class cannot be registered");
  if (!keepingError(createHiddenWindow())) return endEarly("the program's window cannot be made");
  int runResult = IDOK;
  if (!runState.quiet) runResult = confirmRun();
  if (runResult == IDOK) {
    if (settingsCommand()) runPreUninstallCommand();
    runStages();
    reportCompletion();
  }
  closeRun(runResult);
  // A dry run schedules nothing, whatever a stage reported: it ends with 0.
  const int exitCode =
      runState.restartPending && !runState.dryRun ? EXIT_RESTART_NEEDED : EXIT_DONE;
  closeRunLog(exitCode);
  return exitCode;
}

int runUninstall(HINSTANCE instance, const char* commandTail, const WCHAR* wideTail) {
  restrictLibrarySearch();
  detectPlatform();
  // The path buffers are all the run needs before its data: without them it ends at
  // once, and with no texts loaded yet there is nothing it could show. Its log, when it
  // can be made without them, says so.
  const int started = initialize(instance);
  parseOptions(commandTail, runState.isNt ? wideTail : NULL);
  quietPlatformErrors();
  openRunLog(commandTail);
  if (!started) return endEarly("not enough memory to start");
  const int loaded = loadUninstallData();
  logDataRead(loaded);
  if (!loaded) return endEarly();
  return runLoadedData();
}
