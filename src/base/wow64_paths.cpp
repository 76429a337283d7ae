#include "wow64_paths.h"

#include "system_entry.h"

namespace {

typedef BOOL(WINAPI* IsWow64Proc)(HANDLE, PBOOL);
typedef UINT(WINAPI* FolderProc)(LPWSTR, UINT);
typedef BOOL(WINAPI* RedirectionProc)(void**);
typedef BOOL(WINAPI* RevertProc)(void*);

// The folders the redirector works with, read once: empty where the process is not
// redirected.
struct Wow64Folders {
  WCHAR system[MAX_PATH];     // "<Windows>\System32", as this process is told it
  WCHAR wow64[MAX_PATH];      // "<Windows>\SysWOW64"
  WCHAR sysnative[MAX_PATH];  // "<Windows>\Sysnative"
};

int isRedirected() {
  IsWow64Proc isWow64 =
      reinterpret_cast<IsWow64Proc>(systemEntry("kernel32.dll", "IsWow64Process"));
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

int readFolder(const char* call, WCHAR* folder) {
  FolderProc read = reinterpret_cast<FolderProc>(systemEntry("kernel32.dll", call));
  const UINT n = read ? read(folder, MAX_PATH) : 0;
  return n > 0 && n < MAX_PATH;
}

int appendWide(WCHAR* text, const WCHAR* more) {
  DWORD n = 0;
  while (text[n]) ++n;
  for (; *more; ++more) {
    if (n + 1 >= MAX_PATH) return 0;
    text[n++] = *more;
  }
  text[n] = L'\0';
  return 1;
}

const Wow64Folders& folders() {
  static Wow64Folders found;
  static int read = 0;
  if (!read) {
    read = 1;
    found.system[0] = found.wow64[0] = found.sysnative[0] = L'\0';
    if (isRedirected() && readFolder("GetSystemDirectoryW", found.system) &&
        readFolder("GetSystemWow64DirectoryW", found.wow64) &&
        readFolder("GetSystemWindowsDirectoryW", found.sysnative) &&
        appendWide(found.sysnative, L"\\Sysnative")) {
      return found;
    }
    found.system[0] = found.wow64[0] = found.sysnative[0] = L'\0';
  }
  return found;
}

WCHAR folded(WCHAR c) {
  return c >= L'a' && c <= L'z' ? static_cast<WCHAR>(c - L'a' + L'A') : c;
}

// The length of `folder` when `path` is that folder or lies below it; 0 otherwise.
DWORD prefixOf(const WCHAR* path, const WCHAR* folder) {
  DWORD n = 0;
  for (; folder[n]; ++n) {
    if (folded(path[n]) != folded(folder[n])) return 0;
  }
  return n > 0 && (path[n] == L'\\' || path[n] == L'\0') ? n : 0;
}

// 1 when `rest` (what follows the System folder, from its backslash) is one of the
// subfolders the redirector leaves alone, or lies below one.
int isExempt(const WCHAR* rest) {
  static const WCHAR* const EXEMPT[] = {L"\\catroot",      L"\\catroot2", L"\\driverstore",
                                        L"\\drivers\\etc", L"\\logfiles", L"\\spool"};
  for (const WCHAR* exempt : EXEMPT) {
    if (prefixOf(rest, exempt)) return 1;
  }
  return 0;
}

// Puts `folder` in place of the first `length` characters of `full`.
int replacePrefix(WCHAR* full, DWORD length, const WCHAR* folder) {
  WCHAR rest[MAX_PATH];
  DWORD n = 0;
  for (; full[length + n]; ++n) rest[n] = full[length + n];
  rest[n] = L'\0';
  full[0] = L'\0';
  return appendWide(full, folder) && appendWide(full, rest);
}

}  // namespace

int redirectAsWow64(WCHAR* full) {
  const Wow64Folders& found = folders();
  if (!found.system[0]) return 1;
  DWORD n = prefixOf(full, found.system);
  if (n) return isExempt(full + n) || replacePrefix(full, n, found.wow64);
  n = prefixOf(full, found.sysnative);
  return !n || replacePrefix(full, n, found.system);
}

RedirectionOff::RedirectionOff() : saved(NULL), off(0) {
  if (!folders().system[0]) return;
  RedirectionProc disable = reinterpret_cast<RedirectionProc>(
      systemEntry("kernel32.dll", "Wow64DisableWow64FsRedirection"));
  off = disable && disable(&saved);
}

RedirectionOff::~RedirectionOff() {
  if (!off) return;
  RevertProc revert =
      reinterpret_cast<RevertProc>(systemEntry("kernel32.dll", "Wow64RevertWow64FsRedirection"));
  if (revert) revert(saved);
}
