#include "shell_folders.h"

#include <shlobj.h>

#include "../base/run_state.h"

uint64_t specialFoldersRefused = 0;

namespace {

const char FOLDER_VALUES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";

bool refusedByTest(int csidl) {
  return csidl >= 0 && csidl < 64 && (specialFoldersRefused >> csidl) & 1;
}

// The shell's item-ID lists belong to its own allocator.
void freeItemList(LPITEMIDLIST list) {
  IMalloc* allocator = NULL;
  if (FAILED(SHGetMalloc(&allocator)) || !allocator) return;
  allocator->Free(list);
  allocator->Release();
}

}  // namespace

int getSpecialFolder(char* buffer, int csidl) {
  if (refusedByTest(csidl)) return 0;
  LPITEMIDLIST list = NULL;
  if (FAILED(SHGetSpecialFolderLocation(NULL, csidl, &list)) || !list) return 0;
  int found = SHGetPathFromIDListA(list, buffer) ? 1 : 0;
  freeItemList(list);
  return found;
}

FolderValuesKey::FolderValuesKey(REGSAM view) {
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FOLDER_VALUES_KEY, 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS)
    key = NULL;
}

int readFolderValue(HKEY key, const char* name, char* buffer) {
  DWORD size = PATH_BUFFER_SIZE;  // in: the room; out: the bytes stored
  BYTE* bytes = reinterpret_cast<BYTE*>(buffer);
  if (RegQueryValueExA(key, name, NULL, NULL, bytes, &size) != ERROR_SUCCESS) return 0;
  // The registry keeps what was written: a value need not end in a terminator, and one
  // that fills the whole buffer without it does not fit.
  if (size > 0 && buffer[size - 1] == '\0') return 1;
  if (size >= PATH_BUFFER_SIZE) return 0;
  buffer[size] = '\0';
  return 1;
}
