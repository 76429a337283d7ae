// Shortcuts: the shortcut files, then their folders and up to `levels` parents of them.
#include <windows.h>

#include "../folders/folder_identity.h"
#include "../folders/path_helpers.h"
#include "../folders/protected_folders.h"
#include "../run/bounded_text.h"
#include "../run/run_state.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// A file path that would not fit in 259 characters is not cut: cut, it could name
// another file.
void deleteShortcutFile(const ShortcutEntry* entry) {
  char* path = runState.workPath;
  if (copyText(path, PATH_BUFFER_SIZE, entry->folder) &&
      addTrailingBackslash(path, PATH_BUFFER_SIZE) &&
      appendText(path, PATH_BUFFER_SIZE, entry->fileName)) {
    DeleteFileA(path);
  }
}

// A folder cannot be removed while it is the process's current folder: the process
// steps to its parent first.
void removeShortcutFolder(const char* folder, const char* currentFolder) {
  if (sameTextIgnoringCase(folder, currentFolder)) SetCurrentDirectoryA("..");
  RemoveDirectoryA(folder);
}

// Cuts the last backslash and all after it; 0 when the folder has no backslash.
int cutToParent(char* folder) {
  char* last = lastBackslash(folder);
  if (!last) return 0;
  *last = '\0';
  return 1;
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
    if (!cutToParent(folder)) return;
    if (second[0] && !cutToParent(second)) return;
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
