// Install folder cleanup: the folders that held the listed files, and their parents, as
// long as they are empty and not protected.
#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../data/loader.h"
#include "../data/records.h"
#include "../folders/protected_folders.h"
#include "../folders/protection_memo.h"
#include "files.h"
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

// 1 when the climb stops at `path` before any protection test: nothing is there (its
// removal cannot succeed), or it is a link, which no stage removes (the platform's own
// compatibility links among them). Any other failure to read it is left to the test and
// the removal, as if it had not been asked. `path` has no trailing backslash, so it names
// the folder's own entry, not what a link leads to.
int endsClimb(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// 1 when the climb goes on to try the removal of `path`: it is there, not a link and not
// protected. A folder's protection is tested once a stage; whether it can be removed is
// tried every time, as a folder that held another can have become empty since. The
// attribute read comes first even for a folder whose answer is kept: most folders met
// again are gone by then, and reading attributes costs less than a removal that fails
// (under Wine the removal is a request to its server, the read is not).
int mayTryRemoval(ProtectionMemo* memo, char* path) {
  if (endsClimb(path)) return 0;
  const int known = recallProtection(memo, path);
  if (known >= 0) return !known;
  return !testProtectionOnce(memo, path);
}

// Removes `path` and its parents up to the first protected folder, the first link or
// the first that cannot be removed. The first folder removed becomes the remembered one.
void climbInstallFolders(ProtectionMemo* memo, char* path, char* remembered) {
  int removedAny = 0;
  for (;;) {
    if (!mayTryRemoval(memo, path)) return;
    if (!RemoveDirectoryA(path)) return;
    if (!removedAny) copyText(remembered, PATH_BUFFER_SIZE, path);
    removedAny = 1;
    if (!cutAtLastBackslash(path)) return;
  }
}

}  // namespace

void removeInstallFolders() {
  leaveProgramFolder();
  char remembered[PATH_BUFFER_SIZE];
  remembered[0] = '\0';
  ProtectedFolderSnapshot protectedFolders;
  // The current folder stays where leaveProgramFolder put it for the whole stage, so a
  // relative path keeps its answer too.
  ProtectionMemo memo;
  const uint32_t before = runState.shortcutCount + runState.registryCount + runState.fileCount;
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (entry->flags & FE_FONT) continue;  // fonts report no progress either
    // A folder a climb has just removed is not tried again for the next entry in it.
    char* path = runState.workPath;
    if (composeEntryFolder(path, entry) && !sameTextIgnoringCase(path, remembered))
      climbInstallFolders(&memo, path, remembered);
    reportStagePosition(before + i);
  }
  addTrailingBackslash(runState.exeFolder, PATH_BUFFER_SIZE);
}
