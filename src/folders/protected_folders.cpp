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

// Windows, System, the shell rows with their Quick Launch folders, the registry values.
enum { MOST_CANDIDATES = 2 + 13 + 2 + 4 };

// Each candidate the platform gives is handed to a visitor, which returns true to end the
// walk: the test stops at the first match, a snapshot takes every candidate.
typedef bool (*CandidateVisitor)(const char* candidate, void* context);

// Candidates with their trailing backslash removed, as the path under test has it.
bool visitFolder(char* candidate, CandidateVisitor visit, void* context) {
  stripTrailingBackslash(candidate);
  return visit(candidate, context);
}

// The Quick Launch folder below `folder` (already without its trailing backslash). A
// folder too long for the candidate buffer has no Quick Launch folder to compare: its
// path would not fit any path buffer of the program either.
bool visitQuickLaunchOf(char* folder, CandidateVisitor visit, void* context) {
  return addTrailingBackslash(folder, PATH_BUFFER_SIZE) &&
         appendText(folder, PATH_BUFFER_SIZE, QUICK_LAUNCH) && visit(folder, context);
}

bool visitShellFolder(const ShellFolderRow& row, char* candidate, CandidateVisitor visit,
                      void* context) {
  if (row.ntOnly && !runState.isNt) return false;
  if (!getSpecialFolder(candidate, row.csidl)) return false;  // its Quick Launch row too
  if (visitFolder(candidate, visit, context)) return true;
  return row.holdsQuickLaunch && visitQuickLaunchOf(candidate, visit, context);
}

bool visitPlatformFolders(char* candidate, CandidateVisitor visit, void* context) {
  if (getWindowsFolder(candidate) && visitFolder(candidate, visit, context)) return true;
  if (getSystemFolder(candidate) && visitFolder(candidate, visit, context)) return true;
  for (const ShellFolderRow& row : SHELL_FOLDERS) {
    if (visitShellFolder(row, candidate, visit, context)) return true;
  }
  return false;
}

// The registry's folders are compared as stored: one kept with a trailing backslash
// never equals a path, which has lost its own before the comparison.
bool visitRegistryFolders(char* candidate, CandidateVisitor visit, void* context) {
  FolderValuesKey values;
  if (!values.key) return false;
  for (const char* name : FOLDER_VALUES) {
    if (readFolderValue(values.key, name, candidate) && visit(candidate, context)) return true;
  }
  return false;
}

// Hands every protected folder the platform names to `visit`, in the order of the test,
// until the visitor ends the walk. Returns true when it did.
bool visitProtectedFolders(CandidateVisitor visit, void* context) {
  char candidate[PATH_BUFFER_SIZE];
  return visitPlatformFolders(candidate, visit, context) ||
         visitRegistryFolders(candidate, visit, context);
}

bool matchesPath(const char* candidate, void* path) {
  return sameTextIgnoringCase(candidate, static_cast<const char*>(path));
}

// The platform's answers kept while a ProtectedFolderSnapshot lives. A snapshot that
// could not keep every candidate is not used: the platform is asked as without one.
struct Snapshot {
  int holders;
  int count;
  bool complete;
  char folders[MOST_CANDIDATES][PATH_BUFFER_SIZE];
};
Snapshot snapshot;

// Ends the walk only when there is no room left for a candidate.
bool keepCandidate(const char* candidate, void*) {
  if (snapshot.count == MOST_CANDIDATES) return true;
  copyText(snapshot.folders[snapshot.count++], PATH_BUFFER_SIZE, candidate);
  return false;
}

bool inSnapshot(const char* path) {
  for (int i = 0; i < snapshot.count; ++i) {
    if (sameTextIgnoringCase(snapshot.folders[i], path)) return true;
  }
  return false;
}

}  // namespace

ProtectedFolderSnapshot::ProtectedFolderSnapshot() {
  if (snapshot.holders++ > 0) return;
  snapshot.count = 0;
  snapshot.complete = !visitProtectedFolders(keepCandidate, NULL);
}

ProtectedFolderSnapshot::~ProtectedFolderSnapshot() {
  if (--snapshot.holders == 0) {
    snapshot.count = 0;
    snapshot.complete = false;
  }
}

int isProtectedFolder(char* path) {
  const size_t length = textLength(path);
  if (length < 4) return 1;
  const bool hadBackslash = path[length - 1] == '\\';
  if (hadBackslash) stripTrailingBackslash(path);
  const bool isProtected =
      snapshot.complete ? inSnapshot(path) : visitProtectedFolders(matchesPath, path);
  // The byte goes back where it was: appending one, as addTrailingBackslash would, does
  // nothing to a path that ended in two backslashes and still ends in one.
  if (hadBackslash) path[length - 1] = '\\';
  return isProtected ? 1 : 0;
}

int isProtectedRemovalTarget(char* path) {
  if (isProtectedFolder(path)) return 1;
  char full[PATH_BUFFER_SIZE];
  DWORD n = GetFullPathNameA(path, PATH_BUFFER_SIZE, full, NULL);
  if (n == 0 || n >= PATH_BUFFER_SIZE) return 1;
  if (isProtectedFolder(full)) return 1;
  // A short name is resolved only for a folder that exists; one that does not is not
  // removed anyway.
  char longForm[PATH_BUFFER_SIZE];
  n = GetLongPathNameA(full, longForm, PATH_BUFFER_SIZE);
  return n > 0 && n < PATH_BUFFER_SIZE && isProtectedFolder(longForm);
}
