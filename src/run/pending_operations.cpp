// Operations the run sequence already calls at their places but that are not built yet.
// Each does nothing, so a run with them removes nothing and starts nothing. Each goes
// from this file when its real version is added.
#include "../stages/stages.h"

int anyCheckedFileLocked() {
  return 0;
}

void removeFiles() {}
void removeExtraPaths() {}
void removeShortcutFiles() {}
void removeShortcutFolders() {}
void removeInstallFolders() {}
void removeRegistryEntries() {}
