// Shortcuts: the shortcut files, then their folders and up to `levels` parents of them.
#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/held_items.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../effects/effects.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "../folders/protection_memo.h"
#include "../folders/temporary_stop.h"
#include "files.h"
#include "removal_log.h"
#include "restart_removal.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// A file path that would not fit in 259 characters is not cut: cut, it could name
// another file.
void deleteShortcutFile(const ShortcutEntry* entry) {
  char* path = runState.workPath;
  if (!joinPath(path, entry->folder, entry->fileName)) {
    logActionJoined(LOG_SKIPPED, LOG_SHORTCUT, entry->folder, entry->fileName, "too long");
  } else {
    const DWORD error = removeFileEffect(path);
    // One in use goes at the next restart when the data asks for that, as a listed file.
    if (isInUseError(error) && restartRemovalWanted()) {
      scheduleFileAtRestart(path, LOG_SHORTCUT);
    } else {
      logRemoval(LOG_SHORTCUT, path, error);
    }
  }
}

// A folder cannot be removed while it is the process's current folder: the process
// steps to its parent first.
// One that stays only for what goes at the next restart follows it there.
void removeShortcutFolder(const char* folder, const char* currentFolder) {
  if (sameTextIgnoringCase(folder, currentFolder)) SetCurrentDirectoryA("..");
  const DWORD error = removeFolderEffect(folder);
  if (error == ERROR_DIR_NOT_EMPTY && runState.restartPending && scheduleFolderAtRestart(folder))
    return;
  logRemoval(LOG_FOLDER, folder, error);
}

// The temporary folder ends the climb like a protected one, although the protected
// folders leave it out: it never goes, not even empty. Logged as such.
bool isTemporaryStopOf(const char* folder, const TemporaryStop* temporary) {
  if (!isTemporaryFolderPath(temporary, folder)) return false;
  logSkip(LOG_FOLDER, folder, "temporary folder");
  return true;
}

// The folders where the climb ends, and what it needs to tell them.
struct ShortcutStops {
  TemporaryStop temporary;
};

// A folder that is a link, a protected folder and the temporary folder end the climb: none
// is removed.
bool endsShortcutClimb(char* folder, ShortcutStops* stops) {
  if (isFolderLink(folder)) {
    logSkip(LOG_FOLDER, folder, "link");
    return true;
  }
  char matched[PATH_BUFFER_SIZE];
  if (isProtectedRemovalTarget(folder, matched)) {
    logProtectedSkip(LOG_FOLDER, folder, matched);
    return true;
  }
  return isTemporaryStopOf(folder, &stops->temporary);
}

// One pass per level: both folders are tried (a failed removal does not end the climb),
// then both are cut to their parents. The first protected folder ends the climb.
void climbShortcutFolders(ShortcutEntry* entry, ShortcutStops* stops) {
  char* folder = entry->folder;
  char* second = entry->secondFolder;
  for (;;) {
    if (endsShortcutClimb(folder, stops)) return;
    if (second[0] && endsShortcutClimb(second, stops)) return;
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
  FolderLineScope folderLines;
  ShortcutStops stops;
  findTemporaryStop(&stops.temporary);
  for (uint32_t i = 0; i < runState.shortcutCount; ++i) {
    ShortcutEntry* entry = runState.shortcutEntries[i];
    if (entry->folder[0]) climbShortcutFolders(entry, &stops);
    reportStagePosition(runState.fileCount + i);
  }
}
