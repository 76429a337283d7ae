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
#include "../effects/effects.h"
#include "../folders/protected_folders.h"
#include "../folders/protection_memo.h"
#include "../folders/temporary_stop.h"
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

// What a climb found at a folder it met before, kept for the rest of the stage in
// `Climbs::met`: a climb stops at a folder that an earlier one has gone on from, and at
// one an earlier one tried and left when it arrives there from a folder that is not
// there (nothing below it went since that try). So a product whose folders the file stage
// removed climbs each chain of absent folders once, not once for each of its files.
enum MetFolder {
  MET_STAYED = 0,   // tried, and it stayed
  MET_GONE_ON = 1,  // not there, or removed: a climb went on to its parent
};

// What the stage keeps between climbs: the answers of the stop tests (1 for a protected
// folder and for the temporary folder), the folders met, the first folder the last climb
// removed, and the folder where a climb last ended with a line of its own, so that the
// file entries of a folder that stays log it once, not once each.
struct Climbs {
  ProtectionMemo memo;
  ProtectionMemo met;
  TemporaryStop temporary;
  char remembered[PATH_BUFFER_SIZE];
  char lastEnd[PATH_BUFFER_SIZE];
};

enum ClimbStep { CLIMB_ON, CLIMB_ABSENT, CLIMB_LINK };

// What the climb finds at `path` before any other test: nothing (its removal cannot
// succeed, and the climb goes on to the parent, whose chain may hold nothing else now), a
// link, which no stage removes (the platform's own compatibility links among them), or
// something else. Any other failure to read it is left to the tests and the removal, as if
// it had not been asked. `path` has no trailing backslash, so it names the folder's own
// entry, not what a link leads to.
ClimbStep climbStepAt(const char* path) {
  const DWORD attributes = attributesEffect(path);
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

// 1 when the climb goes on from `path`, which is not there, to its parent: no climb has
// gone on from it yet this stage. It is remembered as passed.
int passAbsentFolder(Climbs* climbs, const char* path) {
  if (recallProtection(&climbs->met, path) == MET_GONE_ON) return 0;
  rememberAnswer(&climbs->met, path, MET_GONE_ON);
  return 1;
}

// 1 when the test of `path`, made now for the first time this stage, finds a folder where
// every climb stops: a protected folder, or the temporary folder (which the protected
// folders leave out); the line says so once.
int firstFoundStop(Climbs* climbs, char* path) {
  char matched[PATH_BUFFER_SIZE];
  if (testProtectionOnce(&climbs->memo, path, matched)) {
    logProtectedSkip(LOG_FOLDER, path, matched);
    return 1;
  }
  if (!isTemporaryFolderPath(&climbs->temporary, path)) return 0;
  rememberAnswer(&climbs->memo, path, 1);
  logSkip(LOG_FOLDER, path, "temporary folder");
  return 1;
}

// 1 when the climb goes on to try the removal of `path`, which is there and no link: it is
// neither protected nor the temporary folder. That is tested once a stage; whether it can
// be removed is tried every time, as a folder that held another can have become empty
// since.
int mayTryRemoval(Climbs* climbs, char* path) {
  const int known = recallProtection(&climbs->memo, path);
  if (known >= 0) return !known;
  return !firstFoundStop(climbs, path);
}

// Removes the folder `path`, or, when it stays only because of files this run left to
// the next restart, has it follow them. Returns 1 when the climb goes on to the parent.
int removeClimbedFolder(Climbs* climbs, const char* path) {
  const DWORD error = removeFolderEffect(path);
  if (error == ERROR_SUCCESS) {
    logRemoval(LOG_FOLDER, path, error);
    return 1;
  }
  if (runState.restartPending && !isRefusal(error) && scheduleFolderAtRestart(path)) return 1;
  // Gone since its attributes were read: the climb ends without a word; the next one to
  // meet it goes on from it.
  if (!isAbsentError(error) && newClimbEnd(climbs, path)) logRemoval(LOG_FOLDER, path, error);
  return 0;
}

// Tries the removal of `path`, which is there; `fromAbsent` when the climb came up from a
// folder that is not there. Returns 1 when the climb goes on to the parent.
int climbThrough(Climbs* climbs, char* path, int fromAbsent) {
  if (fromAbsent && recallProtection(&climbs->met, path) == MET_STAYED) return 0;
  if (!mayTryRemoval(climbs, path)) return 0;
  const int goesOn = removeClimbedFolder(climbs, path);
  rememberAnswer(&climbs->met, path, goesOn ? MET_GONE_ON : MET_STAYED);
  return goesOn;
}

enum ClimbAt { AT_STOP, AT_PASSED, AT_PRESENT };

// What a climb does at `path` before its own part: a link ends it (with its line, once in
// a row), a folder that is not there passes it on unless a climb went on from it before,
// and a folder that is there is the caller's to try.
ClimbAt climbAt(Climbs* climbs, const char* path) {
  const ClimbStep step = climbStepAt(path);
  if (step == CLIMB_LINK) {
    if (newClimbEnd(climbs, path)) logSkip(LOG_FOLDER, path, "link");
    return AT_STOP;
  }
  if (step == CLIMB_ABSENT) return passAbsentFolder(climbs, path) ? AT_PASSED : AT_STOP;
  return AT_PRESENT;
}

// Removes `path` and its parents up to the first protected folder, the temporary folder,
// the first link or the first that cannot be removed; a folder that is not there (the file
// stage removed it, or it was never made) passes the climb on to its parent. The first
// folder removed becomes the remembered one.
void climbInstallFolders(Climbs* climbs, char* path) {
  int removedAny = 0;
  int fromAbsent = 0;
  for (;;) {
    const ClimbAt at = climbAt(climbs, path);
    if (at == AT_STOP) return;
    if (at == AT_PRESENT) {
      if (!climbThrough(climbs, path, fromAbsent)) return;
      if (!removedAny) copyText(climbs->remembered, PATH_BUFFER_SIZE, path);
      removedAny = 1;
    }
    fromAbsent = at == AT_PASSED;
    if (!cutAtLastBackslash(path)) return;
  }
}

}  // namespace

void removeInstallFolders() {
  CurrentFolderKeeper currentFolder;
  leaveProgramFolder();
  ProtectedFolderSnapshot protectedFolders;
  FolderLineScope folderLines;
  // The climbs reach each folder from the one above, held from an earlier climb.
  KeptFolderScope keptFolders;
  // The current folder stays where leaveProgramFolder put it for the whole stage, so a
  // relative path keeps its answer too.
  Climbs climbs;
  findTemporaryStop(&climbs.temporary);
  climbs.remembered[0] = '\0';
  climbs.lastEnd[0] = '\0';
  const uint32_t before = runState.shortcutCount + runState.registryCount + runState.fileCount;
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (entry->flags & FE_FONT) continue;  // fonts report no progress either
    // A folder a climb has just removed is not tried again for the next entry in it.
    char* path = runState.workPath;
    if (composeEntryFolder(path, entry) && !sameTextIgnoringCase(path, climbs.remembered))
      climbInstallFolders(&climbs, path);
    reportStagePosition(before + i);
  }
  addTrailingBackslash(runState.exeFolder, PATH_BUFFER_SIZE);
}
