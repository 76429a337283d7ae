// Shortcuts: the shortcut files, then their folders and up to `levels` parents of them.
#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// A file path that would not fit in 259 characters is not cut: cut, it could name
// another file.
void deleteShortcutFile(const ShortcutEntry* entry) {
  char* path = runState.workPath;
  if (joinPath(path, entry->folder, entry->fileName)) DeleteFileA(path);
}

// A folder cannot be removed while it is the process's current folder: the process
// steps to its parent first.
void removeShortcutFolder(const char* folder, const char* currentFolder) {
  if (sameTextIgnoringCase(folder, currentFolder)) SetCurrentDirectoryA("..");
  RemoveDirectoryA(folder);
}

// A folder that is a link ends the climb like a protected one: it is not removed.
bool endsShortcutClimb(char* folder) {
  return isFolderLink(folder) || isProtectedRemovalTarget(folder);
}

// One pass per level: both folders are tried (a failed removal does not end the climb),
// then both are cut to their parents. The first protected folder ends the climb.
void climbShortcutFolders(ShortcutEntry* entry) {
  char* folder = entry->folder;
  char* second = entry->secondFolder;
  for (;;) {
    if (endsShortcutClimb(folder)) return;
    if (second[0] && endsShortcutClimb(second)) return;
    char currentFolder[PATH_BUFFER_SIZE];
    readCurrentFolder(currentFolder);  // empty when unreadable: then it equals no folder
    stripTrailingBackslash(currentFolder);
    removeShortcutFolder(folder, currentFolder);
    if (second[0]) removeShortcutFolder(second, currentFolder);
    if (entry->levels == 0) return;
    --entry->levels;
    if (!cutAtLastBackslash(folder)) return;
    if (second[0] && !cutAtLastBackslash(second)) return;
  }
}

}  // namespace

void removeShortcutFiles() {
  for (uint32_t i = 0; i < runState.shortcutCount; ++i) {
    const ShortcutEntry* entry = runState.shortcutEntries[i];
    if (entry->fileName[0]) deleteShortcutFile(entry);
    reportStagePosition(runState.fileCount + i);
  }
}

void removeShortcutFolders() {
  ProtectedFolderSnapshot protectedFolders;
  for (uint32_t i = 0; i < runState.shortcutCount; ++i) {
    ShortcutEntry* entry = runState.shortcutEntries[i];
    if (entry->folder[0]) climbShortcutFolders(entry);
    reportStagePosition(runState.fileCount + i);
  }
}
