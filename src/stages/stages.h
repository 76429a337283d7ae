// The removal stages, in the order in which the run calls them. Each takes what it needs
// from RunState and reports its own progress while a progress dialog runs.
#ifndef DRAVELIX_STAGES_STAGES_H
#define DRAVELIX_STAGES_STAGES_H

// Non-zero while a file entry that must be free before the run starts is in use.
int anyCheckedFileLocked();

void removeFiles();
void removeExtraPaths();
void removeShortcutFiles();
void removeShortcutFolders();
void removeInstallFolders();
void removeRegistryEntries();

#endif
