// Operations the run sequence already calls at their places but that are not built yet.
// Each does nothing, so a run with them removes nothing and starts nothing. Each goes
// from this file when its real version is added.
#include "../external/external.h"
#include "../stages/stages.h"
#include "../ui/progress.h"

int anyCheckedFileLocked() {
  return 0;
}

void removeFiles() {}
void removeExtraPaths() {}
void removeShortcutFiles() {}
void removeShortcutFolders() {}
void removeInstallFolders() {}
void removeRegistryEntries() {}

void runPreUninstallCommand() {}
void openFinishingPage(const char*, const char*) {}
void scheduleSelfDeletion() {}

// Without its template the dialog is never created; the run then goes on without one.
INT_PTR CALLBACK progressDlgProc(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}
