#include "files.h"

#include "../base/action_log.h"
#include "../base/entries.h"
#include "../base/file_ops.h"
#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../data/loader.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "components.h"
#include "fonts.h"
#include "removal_log.h"
#include "restart_removal.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

bool isDirectoryEntry(const FileEntry* entry) {
  return entry->name[0] == '\0';
}

// The test open: reading and writing, sharing reading only, as the stage's own deletion
// will need the file.
int opensForWriting(const char* path) {
  HANDLE file = openExistingFile(path, READ_WRITE_ACCESS);
  if (file == INVALID_HANDLE_VALUE) return 0;
  closeFile(file);
  return 1;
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
  const DWORD error = removeFolderAt(path);
  if (error == ERROR_SUCCESS) {
    logRemoval(LOG_FOLDER, path, error);
  } else {
    logFolderFailure(path, error);
  }
}

// A file in use goes at the next restart when the data asks for that; otherwise it stays.
// A font or a component in use loses its registration first, as one that is free does.
void removeFileEntry(const char* path, const FileEntry* entry) {
  const int inUse = isFileLocked(path);
  if (inUse && keepsActionLog(path)) return;
  if (!goesOnToRemoval(path, entry, inUse)) return;
  if (entry->flags & FE_FONT) removeFont(path);
  if (entry->flags & FE_COM_SERVER) unregisterComServer(path);
  deleteUnderReadOnlyPolicy(path, entry->flags, inUse);
}

// An entry whose path would not fit, named as the data has it: a directory entry by its
// folder alone.
void logTooLong(const FileEntry* entry) {
  const LogOutcome outcome = skipOutcome();
  if (isDirectoryEntry(entry)) {
    logAction(outcome, LOG_FOLDER, entry->directory, "too long");
  } else {
    logActionJoined(outcome, LOG_FILE, entry->directory, entry->name, "too long");
  }
}

void handleEntry(char* path, const FileEntry* entry) {
  if (runState.dryRun) {
    if (isDirectoryEntry(entry)) {
      reportDirectoryEntry(path);
    } else {
      reportFileEntry(path, entry);
    }
  } else if (isDirectoryEntry(entry)) {
    removeDirectoryEntry(path);
  } else {
    removeFileEntry(path, entry);
  }
}

}  // namespace

int readOnlyChangesRefused = 0;

int goesOnToRemoval(const char* path, const FileEntry* entry, int inUse) {
  const int staysInUse = inUse && !restartRemovalWanted();
  SharedCountResult shared = staysInUse ? SHARED_IN_USE : SHARED_GOES;
  if (entry->flags & FE_SHARED) {
    shared = runState.dryRun ? reportSharedFileCount(path, staysInUse)
                             : applySharedFileCount(path, staysInUse);
  }
  if (shared == SHARED_IN_USE) {
    logAction(runState.dryRun ? LOG_WOULD_FAIL : LOG_FAILED, LOG_FILE, path, "in use");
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
  if (!isProtectedRemovalTarget(path)) return 0;
  logProtectedSkip(LOG_FOLDER, path, path);
  return 1;
}

int isAccessDeniedError(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      return 1;
    default:
      // ERROR_WRITE_PROTECT up to ERROR_SHARING_BUFFER_EXCEEDED: the medium and sharing
      // refusals, ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION among them.
      return code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED;
  }
}

int isInUseError(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

Writability checkWritability(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return isAccessDeniedError(GetLastError()) ? DENIED : CHECK_FAILED;
  }
  return (attributes & FILE_ATTRIBUTE_READONLY) ? DENIED : WRITABLE;
}

void setReadOnly(const char* path, int readOnly) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || readOnlyChangesRefused) return;
  if (readOnly) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  // No attribute at all is written as "normal": a zero would leave them unchanged.
  SetFileAttributesA(path, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

int isFileLocked(const char* path) {
  Writability writability = checkWritability(path);
  if (writability == CHECK_FAILED) return 0;
  if (writability == WRITABLE) return !opensForWriting(path);
  setReadOnly(path, 0);
  if (checkWritability(path) == DENIED) return 1;
  int opened = opensForWriting(path);
  setReadOnly(path, 1);
  return !opened;
}

// Deletion needs every other holder of the file to share deletion, so asking for it here
// also finds a holder that the write test alone would miss. Opening with DELETE access
// deletes nothing: only a disposition set afterwards would.
int isFileHeld(const char* path) {
  const Writability writability = checkWritability(path);
  if (writability == CHECK_FAILED) return 0;
  const DWORD access = GENERIC_READ | DELETE | (writability == WRITABLE ? GENERIC_WRITE : 0);
  FileHandle file(CreateFileA(path, access, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
  return !file.valid() && isInUseError(GetLastError());
}

int anyCheckedFileLocked() {
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (isDirectoryEntry(entry) || !(entry->flags & FE_CHECK_IN_USE)) continue;
    // A path that does not fit names no file the stage would touch.
    if (!composeFilePath(runState.workPath, entry)) continue;
    // The run's own log is open, and stays: it is not waited for.
    if (isFileLocked(runState.workPath) && !isActionLogFile(runState.workPath)) return 1;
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
