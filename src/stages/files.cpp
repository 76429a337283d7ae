#include "files.h"

#include "../base/action_log.h"
#include "../base/entries.h"
#include "../base/file_ops.h"
#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../data/loader.h"
#include "../effects/effects.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "../effects/components.h"
#include "fonts.h"
#include "removal_log.h"
#include "restart_removal.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

bool isDirectoryEntry(const FileEntry* entry) {
  return entry->name[0] == '\0';
}

// The outcome of a directory entry whose folder could not be removed: gone already, left
// only for what goes at the next restart (then it goes too), still holding something, or
// refused.
void logFolderFailure(const char* path, DWORD error) {
  if (!isAbsentError(error) && !isRefusal(error) && scheduleFolderAtRestart(path)) return;
  logRemoval(LOG_FOLDER, path, error);
}

void removeDirectoryEntry(char* path) {
  if (folderLeftAlone(path)) return;
  const DWORD error = removeFolderEffect(path);
  if (error == ERROR_SUCCESS) {
    logRemoval(LOG_FOLDER, path, error);
  } else {
    logFolderFailure(path, error);
  }
}

// What a file entry has to do between its lock test and its deletion: a shared count to
// lower, a font or a component to deregister.
const uint8_t STEPS_BEFORE_DELETION = FE_SHARED | FE_FONT | FE_COM_SERVER;

// A file that is free and has nothing to do before its deletion goes through the handle
// that finds it free. Any other, or one that handle cannot tell about, is tested and
// deleted step by step: a file in use goes at the next restart when the data asks for
// that, otherwise it stays; a font or a component in use loses its registration first, as
// one that is free does.
void removeFileEntry(const char* path, const FileEntry* entry) {
  if (!(entry->flags & STEPS_BEFORE_DELETION) && removeFreeFileEffect(path) == ERROR_SUCCESS) {
    logAction(LOG_REMOVED, LOG_FILE, path, NULL);
    return;
  }
  const int inUse = fileInUseEffect(path);
  if (inUse && keepsActionLog(path)) return;
  if (!goesOnToRemoval(path, entry, inUse)) return;
  if (entry->flags & FE_FONT) removeFont(path);
  if (entry->flags & FE_COM_SERVER) unregisterComServer(path);
  deleteUnderReadOnlyPolicy(path, entry->flags, inUse);
}

// An entry whose path would not fit, named as the data has it: a directory entry by its
// folder alone.
void logTooLong(const FileEntry* entry) {
  const LogOutcome outcome = LOG_SKIPPED;
  if (isDirectoryEntry(entry)) {
    logAction(outcome, LOG_FOLDER, entry->directory, "too long");
  } else {
    logActionJoined(outcome, LOG_FILE, entry->directory, entry->name, "too long");
  }
}

void handleEntry(char* path, const FileEntry* entry) {
  if (isDirectoryEntry(entry)) {
    removeDirectoryEntry(path);
  } else {
    removeFileEntry(path, entry);
  }
}

}  // namespace

int goesOnToRemoval(const char* path, const FileEntry* entry, int inUse) {
  const int staysInUse = inUse && !restartRemovalWanted();
  SharedCountResult shared = staysInUse ? SHARED_IN_USE : SHARED_GOES;
  if (entry->flags & FE_SHARED) shared = applySharedFileCount(path, staysInUse);
  if (shared == SHARED_IN_USE) {
    logAction(LOG_FAILED, LOG_FILE, path, "in use");
  }
  return shared == SHARED_GOES;
}

// A folder that is a link is not removed: removing it would remove the link, which the
// platform may have made (its compatibility junctions) and the data cannot tell apart.
int folderLeftAlone(char* path) {
  if (isFolderLink(path)) {
    logSkip(LOG_FOLDER, path, "link");
    return 1;
  }
  char matched[PATH_BUFFER_SIZE];
  if (!isProtectedRemovalTarget(path, matched)) return 0;
  logProtectedSkip(LOG_FOLDER, path, matched);
  return 1;
}

int anyCheckedFileLocked() {
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (isDirectoryEntry(entry) || !(entry->flags & FE_CHECK_IN_USE)) continue;
    // A path that does not fit names no file the stage would touch.
    if (!composeFilePath(runState.workPath, entry)) continue;
    // The run's own log is open, and stays: it is not waited for.
    if (fileInUseEffect(runState.workPath) && !isActionLogFile(runState.workPath)) return 1;
  }
  return 0;
}

void removeFiles() {
  if (runState.fileCount == 0) return;
  // Directory entries are tested against the protected folders the platform names once
  // for the whole stage, not once per entry.
  ProtectedFolderSnapshot protectedFolders;
  FolderLineScope folderLines;
  // The files of a folder follow each other in the list: its way is opened once for them.
  KeptFolderScope keptFolder;
  for (uint32_t handled = 0; handled < runState.fileCount; ++handled) {
    const FileEntry* entry = runState.fileEntries[runState.fileCount - 1 - handled];
    // An entry whose path does not fit is skipped whole, never cut and then removed.
    if (composeFilePath(runState.workPath, entry)) {
      handleEntry(runState.workPath, entry);
    } else {
      logTooLong(entry);
    }
    reportStagePosition(handled);
  }
}
