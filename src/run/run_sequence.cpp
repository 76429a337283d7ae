#include "run_sequence.h"

#include "../base/run_state.h"
#include "../data/loader.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../data/settings.h"
#include "../external/external.h"
#include "../stages/stages.h"
#include "../ui/hidden_window.h"
#include "../ui/message_box.h"
#include "../ui/progress.h"
#include "options.h"
#include "startup.h"

namespace {

const UINT CONFIRM_STYLE = MB_OKCANCEL | MB_ICONINFORMATION;
const UINT FILES_IN_USE_STYLE = MB_RETRYCANCEL | MB_ICONINFORMATION;
const UINT FINISHED_STYLE = MB_OK | MB_ICONINFORMATION;

// Asks for confirmation and waits until no checked file is in use. Returns IDOK to go on;
// anything else is the refusal that ends the run.
int confirmRun() {
  int answer = showMessage(getMessage(MSG_CONFIRM), CONFIRM_STYLE);
  if (answer != IDOK) return answer;
  while (anyCheckedFileLocked()) {
    answer = showMessage(getMessage(MSG_FILES_IN_USE), FILES_IN_USE_STYLE);
    // A notice that cannot be shown cannot be answered either: asking again would
    // repeat for ever while the file stays in use, so it ends the run like Cancel.
    if (answer == IDCANCEL || answer == 0) return IDCANCEL;
  }
  return IDOK;
}

void runStages() {
  if (!runState.quiet) openProgressDialog();
  removeFiles();
  removeExtraPaths();
  showProgressStatus(MSG_STAGE_SHORTCUTS);
  removeShortcutFiles();
  removeShortcutFolders();
  showProgressStatus(MSG_STAGE_FOLDERS);
  removeInstallFolders();
  showProgressStatus(MSG_STAGE_REGISTRY);
  removeRegistryEntries();
  closeProgressDialog();
}

void reportCompletion() {
  if (!runState.quiet) showMessage(getMessage(MSG_FINISHED), FINISHED_STYLE);
  if (runState.noExternal) return;
  const char* page = settingsPage();
  if (page) openFinishingPage(page, ".htm");
}

void closeRun(int runResult) {
  closeHiddenWindow();
  freeUninstallData();
  if (runResult == IDOK && !runState.noExternal) scheduleSelfDeletion();
  shutdown();
}

int endEarly() {
  freeUninstallData();
  shutdown();
  return EXIT_FAILED;
}

}  // namespace

int loadUninstallData() {
  uint32_t dataOffset = locatorDataOffset();
  if (dataOffset == 0) return 0;
  DWORD n = GetModuleFileNameA(runState.instance, runState.exePath, PATH_BUFFER_SIZE);
  if (n == 0 || n >= PATH_BUFFER_SIZE) return 0;
  int code = readUninstallData(runState.exePath, dataOffset);
  if (code == LOAD_OK) return 1;
  if (code != LOAD_NOT_OPENED) reportLoadError(code);
  return 0;
}

int runLoadedData() {
  if (!(settingsFlags() & ST_VISUAL_STYLES)) restrictVisualStyles();
  // Without its window class the run cannot show or ask anything and removes nothing;
  // it says so with the failure code rather than report success.
  if (!registerWindowClass()) return endEarly();
  if (!createHiddenWindow()) return endEarly();
  int runResult = IDOK;
  if (!runState.quiet) runResult = confirmRun();
  if (runResult == IDOK) {
    if (settingsCommand()) runPreUninstallCommand();
    runStages();
    reportCompletion();
  }
  closeRun(runResult);
  return EXIT_DONE;
}

int runUninstall(HINSTANCE instance, const char* commandTail) {
  restrictLibrarySearch();
  detectPlatform();
  // The path buffers are all the run needs before its data: without them it ends at
  // once, and with no texts loaded yet there is nothing it could show.
  if (!initialize(instance)) return endEarly();
  parseOptions(commandTail);
  if (!loadUninstallData()) return endEarly();
  return runLoadedData();
}
