// Install folder cleanup: the folders that held the listed files, and their parents, as
// long as they are empty and not protected.
#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/held_items.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../data/loader.h"
#include "../data/records.h"
#include "../folders/protected_folders.h"
#include "../folders/protection_memo.h"
#include "files.h"
#include "removal_log.h"
#include "restart_removal.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// The program file still lies in its folder: the process's current folder moves to the
// folder's parent so that it holds nothing the climbs could want to remove.
void leaveProgramFolder() {
  stripTrailingBackslash(runState.exeFolder);
  SetCurrentDirectoryA(runState.exeFolder);
  SetCurrentDirectoryA("..");
  addTrailingBackslash(runState.exeFolder, PATH_BUFFER_SIZE);
}

// The folder of a file entry (or the folder a directory entry names) in `path`
// (PATH_BUFFER_SIZE bytes), without its trailing backslash. Returns 0 when the entry has
// no folder, or when its path would not fit in 259 characters: a cut path would name
// another folder.
int composeEntryFolder(char* path, const FileEntry* entry) {
  if (!composeFilePath(path, entry)) return 0;
  if (entry->name[0] && !cutAtLastBackslash(path)) return 0;
  stripTrailingBackslash(path);
  return 1;
}

// What the stage keeps between climbs: the protection answers, the first folder the last
// climb removed, and the folder where a climb last ended with a line of its own, so that
// the file entries of a folder that stays log it once, not once each.
struct Climbs {
  ProtectionMemo memo;
  char remembered[PATH_BUFFER_SIZE];
  char lastEnd[PATH_BUFFER_SIZE];
};

enum ClimbStep { CLIMB_ON, CLIMB_ABSENT, CLIMB_LINK };

// Whether the climb stops at `path` before any protection test: nothing is there (its
// removal cannot succeed, and a large product would log one such line per file), or it
// is a link, which no stage removes (the platform's own compatibility links among them).
// Any other failure to read it is left to the test and the removal, as if it had not
// been asked. `path` has no trailing backslash, so it names the folder's own entry, not
// what a link leads to.
ClimbStep climbStepAt(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? CLIMB_LINK : CLIMB_ON;
  return isAbsentError(GetLastError()) ? CLIMB_ABSENT : CLIMB_ON;
}

// 1 when the climb that ends at `path` is the first in a row to end there.
int newClimbEnd(Climbs* climbs, const char* path) {
  if (sameTextIgnoringCase(climbs->lastEnd, path)) return 0;
  copyText(climbs->lastEnd, PATH_BUFFER_SIZE, path);
  return 1;
}

// 1 when the climb goes on at `path`: it is there and not a link.
int climbReaches(Climbs* climbs, const char* path) {
  const ClimbStep step = climbStepAt(path);
  if (step == CLIMB_LINK && newClimbEnd(climbs, path)) logSkip(LOG_FOLDER, path, "link");
  return step == CLIMB_ON;
}

// 1 when the test of `path`, made now for the first time this stage, finds it protected;
// the line says so once.
int firstFoundProtected(Climbs* climbs, char* path) {
  if (!testProtectionOnce(&climbs->memo, path)) return 0;
  logProtectedSkip(LOG_FOLDER, path, path);
  return 1;
}

// 1 when the climb goes on to try the removal of `path`: it is there, not a link and not
// protected. A folder's protection is tested once a stage; whether it can be removed is
// tried every time, as a folder that held another can have become empty since. The
// attribute read comes first even for a folder whose answer is kept: most folders met
// again are gone by then, and reading attributes costs less than a removal that fails
// (under Wine the removal is a request to its server, the read is not).
int mayTryRemoval(Climbs* climbs, char* path) {
  if (!climbReaches(climbs, path)) return 0;
  const int known = recallProtection(&climbs->memo, path);
  if (known >= 0) return !known;
  return !firstFoundProtected(climbs, path);
}

// Removes the folder `path`, or, when it stays only because of files this run left to
// the next restart, has it follow them. Returns 1 when the climb goes on to the parent.
int removeClimbedFolder(Climbs* climbs, const char* path) {
  const DWORD error = removeFolderAt(path);
  if (error == ERROR_SUCCESS) {
    logAction(LOG_REMOVED, LOG_FOLDER, path, NULL);
    return 1;
  }
  if (runState.restartPending && !isRefusal(error) && scheduleFolderAtRestart(path)) return 1;
  // Gone since its attributes were read: the climb ends without a word, as for any other
  // folder that is not there.
  if (!isAbsentError(error) && newClimbEnd(climbs, path)) logRemoval(LOG_FOLDER, path, error);
  return 0;
}

// Removes `path` and its parents up to the first protected folder, the first link or
// the first that cannot be removed. The first folder removed becomes the remembered one.
void climbInstallFolders(Climbs* climbs, char* path) {
  int removedAny = 0;
  for (;;) {
    if (!mayTryRemoval(climbs, path)) return;
    if (!removeClimbedFolder(climbs, path)) return;
    if (!removedAny) copyText(climbs->remembered, PATH_BUFFER_SIZE, path);
    removedAny = 1;
    if (!cutAtLastBackslash(path)) return;
  }
}

// A dry run's climb: nothing is removed, so it goes up to the first protected folder or
// link, and names each folder on the way once a stage. A folder whose answer the memo
// has was met by an earlier climb, which went on from it as this one would.
void previewInstallFolders(Climbs* climbs, char* path) {
  for (;;) {
    if (!climbReaches(climbs, path)) return;
    if (recallProtection(&climbs->memo, path) >= 0) return;
    if (firstFoundProtected(climbs, path)) return;
    logAction(LOG_WOULD_REMOVE_IF_EMPTY, LOG_FOLDER, path, NULL);
    if (!cutAtLastBackslash(path)) return;
  }
}

}  // namespace

void removeInstallFolders() {
  // A dry run leaves the current folder as it found it.
  char startFolder[PATH_BUFFER_SIZE];
  const int restore = runState.dryRun && readCurrentFolder(startFolder);
  leaveProgramFolder();
  ProtectedFolderSnapshot protectedFolders;
  // The current folder stays where leaveProgramFolder put it for the whole stage, so a
  // relative path keeps its answer too.
  Climbs climbs;
  climbs.remembered[0] = '\0';
  climbs.lastEnd[0] = '\0';
  const uint32_t before = runState.shortcutCount + runState.registryCount + runState.fileCount;
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (entry->flags & FE_FONT) continue;  // fonts report no progress either
    // A folder a climb has just removed is not tried again for the next entry in it.
    char* path = runState.workPath;
    if (composeEntryFolder(path, entry) && !sameTextIgnoringCase(path, climbs.remembered)) {
      if (runState.dryRun) {
        previewInstallFolders(&climbs, path);
      } else {
        climbInstallFolders(&climbs, path);
      }
    }
    reportStagePosition(before + i);
  }
  addTrailingBackslash(runState.exeFolder, PATH_BUFFER_SIZE);
  if (restore) SetCurrentDirectoryA(startFolder);
}
