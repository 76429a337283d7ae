#include "protected_folders.h"

#include <shlobj.h>

#include "../run/bounded_text.h"
#include "../run/run_state.h"
#include "path_helpers.h"
#include "shell_folders.h"

namespace {

const char QUICK_LAUNCH[] = "Microsoft\\Internet Explorer\\Quick Launch";

// The shell folders that are protected, in the order they are tested. The folders that
// hold a Quick Launch folder protect it too.
struct ShellFolderRow {
  int csidl;
  bool ntOnly;
  bool holdsQuickLaunch;
};

const ShellFolderRow SHELL_FOLDERS[] = {
    {CSIDL_DESKTOP, false, false},
    {CSIDL_DESKTOPDIRECTORY, false, false},
    {CSIDL_COMMON_DESKTOPDIRECTORY, true, false},
    {CSIDL_FONTS, false, false},
    {CSIDL_PROGRAMS, false, false},
    {CSIDL_COMMON_PROGRAMS, true, false},
    {CSIDL_STARTMENU, false, false},
    {CSIDL_COMMON_STARTMENU, true, false},
    {CSIDL_STARTUP, false, false},
    {CSIDL_COMMON_STARTUP, true, false},
    {CSIDL_APPDATA, false, true},
    {CSIDL_COMMON_APPDATA, false, true},
    {CSIDL_COMMON_DOCUMENTS, false, false},
};

// The folder values of the CurrentVersion key. The W6432 values name the 64-bit Program
// Files folders, which a 32-bit program on 64-bit Windows does not see in the others.
const char* const FOLDER_VALUES[] = {
    "ProgramFilesDir",
    "CommonFilesDir",
    "ProgramW6432Dir",
    "CommonW6432Dir",
};

bool sameFolder(char* candidate, const char* path) {
  stripTrailingBackslash(candidate);
  return sameTextIgnoringCase(candidate, path);
}

// The Quick Launch folder below `folder` (already without its trailing backslash). A
// folder too long for the candidate buffer has no Quick Launch folder to compare: its
// path would not fit any path buffer of the program either.
bool isQuickLaunchOf(char* folder, const char* path) {
  return addTrailingBackslash(folder, PATH_BUFFER_SIZE) &&
         appendText(folder, PATH_BUFFER_SIZE, QUICK_LAUNCH) && sameTextIgnoringCase(folder, path);
}

bool isShellFolder(const ShellFolderRow& row, const char* path, char* candidate) {
  if (row.ntOnly && !runState.isNt) return false;
  if (!getSpecialFolder(candidate, row.csidl)) return false;  // its Quick Launch row too
  if (sameFolder(candidate, path)) return true;
  return row.holdsQuickLaunch && isQuickLaunchOf(candidate, path);
}

bool isPlatformFolder(const char* path, char* candidate) {
  if (getWindowsFolder(candidate) && sameFolder(candidate, path)) return true;
  if (getSystemFolder(candidate) && sameFolder(candidate, path)) return true;
  for (const ShellFolderRow& row : SHELL_FOLDERS) {
    if (isShellFolder(row, path, candidate)) return true;
  }
  return false;
}

// The registry's folders are compared as stored: one kept with a trailing backslash
// never equals a path, which has lost its own before the comparison.
bool isRegistryFolder(const char* path, char* candidate) {
  FolderValuesKey values;
  if (!values.key) return false;
  for (const char* name : FOLDER_VALUES) {
    if (readFolderValue(values.key, name, candidate) && sameTextIgnoringCase(candidate, path))
      return true;
  }
  return false;
}

}  // namespace

int isProtectedFolder(char* path) {
  const size_t length = textLength(path);
  if (length < 4) return 1;
  const bool hadBackslash = path[length - 1] == '\\';
  if (hadBackslash) stripTrailingBackslash(path);
  char candidate[PATH_BUFFER_SIZE];
  const bool isProtected = isPlatformFolder(path, candidate) || isRegistryFolder(path, candidate);
  // The byte goes back where it was: appending one, as addTrailingBackslash would, does
  // nothing to a path that ended in two backslashes and still ends in one.
  if (hadBackslash) path[length - 1] = '\\';
  return isProtected ? 1 : 0;
}
