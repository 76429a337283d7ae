#include "folder_identity.h"

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"

namespace {

// Opened for nothing but its attributes, sharing everything: the test must not get in
// the way of the removals, nor fail because another program has the folder open.
// FILE_FLAG_BACKUP_SEMANTICS opens folders as well as files.
HANDLE openForIdentity(const char* path, DWORD flags) {
  return CreateFileA(path, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, NULL);
}

// Some file systems give 0 for every file: no identity.
int fromInformation(const BY_HANDLE_FILE_INFORMATION& info, FolderIdentity* identity,
                    DWORD* attributes) {
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return 0;
  identity->volume = info.dwVolumeSerialNumber;
  identity->indexHigh = info.nFileIndexHigh;
  identity->indexLow = info.nFileIndexLow;
  if (attributes) *attributes = info.dwFileAttributes;
  return 1;
}

int readWholeIdentity(HANDLE handle, FolderIdentity* identity, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) && fromInformation(info, identity, attributes);
}

// The system's own query of a file's information (documented as ZwQueryInformationFile):
// the file's index (FileInternalInformation, its "file reference number", the index
// GetFileInformationByHandle gives) and its attributes (FileBasicInformation), each
// without the volume query.
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
struct BasicInformation {
  LARGE_INTEGER times[4];
  ULONG attributes;
};
typedef LONG(WINAPI* QueryInformationFile)(HANDLE, IoStatus*, void*, ULONG, ULONG);
enum { FILE_BASIC_INFORMATION_CLASS = 4, FILE_INTERNAL_INFORMATION_CLASS = 6 };

QueryInformationFile informationQuery() {
  static QueryInformationFile query = NULL;
  static bool looked = false;
  if (!looked) {
    looked = true;
    query =
        reinterpret_cast<QueryInformationFile>(systemEntry("ntdll.dll", "NtQueryInformationFile"));
  }
  return query;
}

int readIndexOnly(HANDLE handle, FolderIdentity* index, DWORD* attributes) {
  QueryInformationFile query = informationQuery();
  if (!query) return readWholeIdentity(handle, index, attributes);
  IoStatus io;
  LARGE_INTEGER number;
  if (query(handle, &io, &number, sizeof number, FILE_INTERNAL_INFORMATION_CLASS) != 0)
    return readWholeIdentity(handle, index, attributes);
  if (number.QuadPart == 0) return 0;
  index->volume = 0;
  index->indexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(number.QuadPart) >> 32);
  index->indexLow = static_cast<DWORD>(number.QuadPart);
  if (!attributes) return 1;
  BasicInformation basic;
  if (query(handle, &io, &basic, sizeof basic, FILE_BASIC_INFORMATION_CLASS) != 0)
    return readWholeIdentity(handle, index, attributes);
  *attributes = basic.attributes;
  return 1;
}

}  // namespace

int readFolderIdentity(const char* path, FolderIdentity* identity) {
  FileHandle folder(openForIdentity(path, 0));
  return folder.valid() && readWholeIdentity(folder.handle, identity, NULL);
}

int readFolderIndex(const char* path, int ownEntry, FolderIdentity* index, DWORD* attributes) {
  FileHandle folder(openForIdentity(path, ownEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
  return folder.valid() && readIndexOnly(folder.handle, index, attributes);
}

int sameIndex(const FolderIdentity& a, const FolderIdentity& b) {
  return a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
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
