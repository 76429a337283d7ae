#include "system_folders.h"

#include <windows.h>

#include "bounded_text.h"
#include "exact_names.h"
#include "path_helpers.h"
#include "run_state.h"

namespace {

// Judges a length that GetWindowsDirectory, GetSystemDirectory, GetTempPath or GetCurrentDirectoryA
// give back: 0 is a failure, and a length of the buffer's size or more is the room the
// path would need, with nothing usable written.
int fitted(DWORD length) {
  return fitsWhole(length, PATH_BUFFER_SIZE);
}

// A platform folder read in the platform's own form on NT, and written as exactPathOf
// gives it: the code page's text of a folder named in another script would name none.
typedef UINT(WINAPI* WideFolderCall)(LPWSTR, UINT);
typedef UINT(WINAPI* AnsiFolderCall)(LPSTR, UINT);

int platformFolder(char* buffer, WideFolderCall wideCall, AnsiFolderCall ansiCall) {
  if (!runState.isNt) return fitted(ansiCall(buffer, PATH_BUFFER_SIZE));
  WCHAR wide[PATH_BUFFER_SIZE];
  if (fitted(wideCall(wide, PATH_BUFFER_SIZE)) && exactPathOf(wide, buffer)) return 1;
  buffer[0] = '\0';
  return 0;
}

// GetTempPath in the shape of the other folder calls.
UINT WINAPI temporaryFolderWide(LPWSTR buffer, UINT size) {
  return GetTempPathW(size, buffer);
}
UINT WINAPI temporaryFolderAnsi(LPSTR buffer, UINT size) {
  return GetTempPathA(size, buffer);
}

}  // namespace

int getWindowsFolder(char* buffer) {
  return platformFolder(buffer, GetWindowsDirectoryW, GetWindowsDirectoryA);
}

int getSystemFolder(char* buffer) {
  return platformFolder(buffer, GetSystemDirectoryW, GetSystemDirectoryA);
}

int getTemporaryFolder(char* buffer) {
  return platformFolder(buffer, temporaryFolderWide, temporaryFolderAnsi);
}

int systemFilePath(char* path, const char* name) {
  return getSystemFolder(path) && addTrailingBackslash(path, PATH_BUFFER_SIZE) &&
         appendText(path, PATH_BUFFER_SIZE, name);
}

int readCurrentFolder(char* buffer) {
  if (fitted(GetCurrentDirectoryA(PATH_BUFFER_SIZE, buffer))) return 1;
  buffer[0] = '\0';
  return 0;
}
