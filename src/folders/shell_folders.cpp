#include "shell_folders.h"

#include <shlobj.h>

#include "../base/exact_names.h"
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
  int found;
  if (runState.isNt) {
    WCHAR wide[PATH_BUFFER_SIZE];
    found = SHGetPathFromIDListW(list, wide) && exactPathOf(wide, buffer);
  } else {
    found = SHGetPathFromIDListA(list, buffer) ? 1 : 0;
  }
  freeItemList(list);
  return found;
}

FolderValuesKey::FolderValuesKey(REGSAM view) {
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FOLDER_VALUES_KEY, 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS)
    key = NULL;
}

namespace {

// A text value read in the platform's form, as exactPathOf gives it: 1 with the path, 0
// when it has no exact form; -1 when the value is not text (or this is not NT), to be
// read as stored.
int readTextValue(HKEY key, const char* name, char* buffer) {
  if (!runState.isNt) return -1;
  WCHAR wideName[64];
  if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, 64)) return -1;
  WCHAR wide[PATH_BUFFER_SIZE + 1];
  DWORD type = 0;
  DWORD size = PATH_BUFFER_SIZE * sizeof(WCHAR);  // in: the room; out: the bytes stored
  const LONG result =
      RegQueryValueExW(key, wideName, NULL, &type, reinterpret_cast<BYTE*>(wide), &size);
  if (result == ERROR_MORE_DATA) return 0;
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return -1;
  wide[size / sizeof(WCHAR)] = L'\0';  // the registry keeps what was written: maybe no terminator
  return exactPathOf(wide, buffer) ? 1 : 0;
}

}  // namespace

int readFolderValue(HKEY key, const char* name, char* buffer) {
  const int text = readTextValue(key, name, buffer);
  if (text >= 0) return text;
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
