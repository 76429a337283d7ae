#include "files.h"

#include "../base/entries.h"
#include "../base/file_ops.h"
#include "../base/run_state.h"
#include "../data/loader.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "components.h"
#include "fonts.h"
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

// A folder that is a link is not removed: removing it would remove the link, which the
// platform may have made (its compatibility junctions) and the data cannot tell apart.
void removeDirectoryEntry(char* path) {
  if (!isFolderLink(path) && !isProtectedRemovalTarget(path)) RemoveDirectoryA(path);
}

void removeFileEntry(const char* path, const FileEntry* entry) {
  int goAhead = !isFileLocked(path);
  if (entry->flags & FE_SHARED) goAhead = applySharedFileCount(path, goAhead);
  if (!goAhead) return;
  if (entry->flags & FE_FONT) removeFont(path);
  if (entry->flags & FE_COM_SERVER) unregisterComServer(path);
  deleteUnderReadOnlyPolicy(path, entry->flags);
}

}  // namespace

int readOnlyChangesRefused = 0;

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

int anyCheckedFileLocked() {
  for (uint32_t i = 0; i < runState.fileCount; ++i) {
    const FileEntry* entry = runState.fileEntries[i];
    if (isDirectoryEntry(entry) || !(entry->flags & FE_CHECK_IN_USE)) continue;
    // A path that does not fit names no file the stage would touch.
    if (!composeFilePath(runState.workPath, entry)) continue;
    if (isFileLocked(runState.workPath)) return 1;
  }
  return 0;
}

void removeFiles() {
  if (runState.fileCount == 0) return;
  // Directory entries are tested against the protected folders the platform names once
  // for the whole stage, not once per entry.
  ProtectedFolderSnapshot protectedFolders;
  for (uint32_t handled = 0; handled < runState.fileCount; ++handled) {
    const FileEntry* entry = runState.fileEntries[runState.fileCount - 1 - handled];
    // An entry whose path does not fit is skipped whole, never cut and then removed.
    if (composeFilePath(runState.workPath, entry)) {
      if (isDirectoryEntry(entry)) {
        removeDirectoryEntry(runState.workPath);
      } else {
        removeFileEntry(runState.workPath, entry);
      }
    }
    reportStagePosition(handled);
  }
}
