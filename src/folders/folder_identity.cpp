#include "folder_identity.h"

#include "../run/bounded_text.h"
#include "../run/run_state.h"
#include "path_helpers.h"

namespace {

// Opened for nothing but its attributes, sharing everything: the test must not get in
// the way of the removals, nor fail because another program has the folder open.
// FILE_FLAG_BACKUP_SEMANTICS opens folders as well as files.
int readIdentity(const char* path, DWORD flags, FolderIdentity* identity, DWORD* attributes) {
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, NULL);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL read = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!read || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0)) return 0;
  identity->volume = info.dwVolumeSerialNumber;
  identity->indexHigh = info.nFileIndexHigh;
  identity->indexLow = info.nFileIndexLow;
  if (attributes) *attributes = info.dwFileAttributes;
  return 1;
}

}  // namespace

int readFolderIdentity(const char* path, FolderIdentity* identity) {
  return readIdentity(path, 0, identity, NULL);
}

int readEntryIdentity(const char* path, FolderIdentity* identity, DWORD* attributes) {
  return readIdentity(path, FILE_FLAG_OPEN_REPARSE_POINT, identity, attributes);
}

int sameIdentity(const FolderIdentity& a, const FolderIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

int isFolderLink(const char* path) {
  // Without its trailing backslash the path names the folder's own entry, not what the
  // entry leads to.
  char entry[PATH_BUFFER_SIZE];
  if (!copyText(entry, sizeof entry, path)) return 0;
  stripTrailingBackslash(entry);
  const DWORD attributes = GetFileAttributesA(entry);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
