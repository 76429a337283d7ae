#include "system_folders.h"

#include <windows.h>

#include "bounded_text.h"
#include "path_helpers.h"
#include "run_state.h"

namespace {

// Judges a length that GetWindowsDirectoryA, GetSystemDirectoryA or GetCurrentDirectoryA
// give back: 0 is a failure, and a length of the buffer's size or more is the room the
// path would need, with nothing usable written.
int fitted(DWORD length) {
  return length != 0 && length < PATH_BUFFER_SIZE;
}

}  // namespace

int getWindowsFolder(char* buffer) {
  return fitted(GetWindowsDirectoryA(buffer, PATH_BUFFER_SIZE));
}

int getSystemFolder(char* buffer) {
  return fitted(GetSystemDirectoryA(buffer, PATH_BUFFER_SIZE));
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
