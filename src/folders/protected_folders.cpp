#include "protected_folders.h"

#include <shlobj.h>

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "../base/system_folders.h"
#include "folder_identity.h"
#include "folder_macros.h"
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

// The same key in the 64-bit view of the registry names the 64-bit folders whether or not
// the W6432 values are there (an administrator's cleanup can lose them, and Wine's 64-bit
// prefix lacks them). On 32-bit Windows the view is the only one.
const char* const FOLDER_VALUES_64[] = {
    "ProgramFilesDir",
    "CommonFilesDir",
};

// Every folder a macro of the data can name is protected, except the product's own
// folder and the temporary folder: the folder of an extra path that expanded to one of
// them is skipped whole, and no climb removes them.
const char* const MACRO_FOLDERS[] = {
    "#Windows#",         "#System#",  "#CommonFiles#",  "#Program Files#",   "#MyDocuments#",
    "#Desktop#",         "#AppData#", "#LocalAppData#", "#AllUsersAppData#", "#AllUsersDocuments#",
    "#AllUsersDesktop#", "#UserDir#", "#AllUsersDir#",
};

// The key whose "ProfilesDirectory" names the folder that holds the users' profiles.
const char PROFILE_LIST_KEY[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Windows, System, the shell rows with their Quick Launch folders, the registry values
// of both views, the macros' folders, the two folders of the profiles, SysWOW64 and
// Sysnative, and the roots of every drive.
enum { ROOT_LETTERS = 26 };
enum {
  MOST_CANDIDATES = 2 + 13 + 2 + 4 + 2 + 13 + 2 + 2 + ROOT_LETTERS,
};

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
  {
    FolderValuesKey values;
    if (values.key) {
      for (const char* name : FOLDER_VALUES) {
        if (readFolderValue(values.key, name, candidate) && visit(candidate, context)) return true;
      }
    }
  }
  FolderValuesKey values64(KEY_WOW64_64KEY);
  if (!values64.key) return false;
  for (const char* name : FOLDER_VALUES_64) {
    if (readFolderValue(values64.key, name, candidate) && visit(candidate, context)) return true;
  }
  return false;
}

// A macro that names no folder on this machine leaves its token in place: nothing to
// compare. Its folder comes without a trailing backslash (a drive root keeps it).
bool visitMacroFolders(char* candidate, CandidateVisitor visit, void* context) {
  for (const char* token : MACRO_FOLDERS) {
    if (!copyText(candidate, PATH_BUFFER_SIZE, token)) continue;
    if (!resolveFolderMacro(candidate, PATH_BUFFER_SIZE)) continue;
    if (candidate[0] == '\0' || candidate[0] == '#') continue;
    if (visit(candidate, context)) return true;
  }
  return false;
}

// The folder that holds the users' profiles: the parent of the user's profile, and the
// folder the profile list names, where it does ("%SystemDrive%\Users" and the like).
bool visitProfilesFolders(char* candidate, CandidateVisitor visit, void* context) {
  if (getSpecialFolder(candidate, CSIDL_PROFILE)) {
    stripTrailingBackslash(candidate);
    char* last = lastBackslash(candidate);
    if (last && last > candidate && last[-1] != ':') {
      *last = '\0';
      if (visit(candidate, context)) return true;
    }
  }
  char stored[PATH_BUFFER_SIZE];
  {
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PROFILE_LIST_KEY, 0, KEY_READ, &key.key) !=
            ERROR_SUCCESS ||
        !readFolderValue(key.key, "ProfilesDirectory", stored))
      return false;
  }
  const DWORD n = ExpandEnvironmentStringsA(stored, candidate, PATH_BUFFER_SIZE);
  return n != 0 && n <= PATH_BUFFER_SIZE && visitFolder(candidate, visit, context);
}

// On 64-bit Windows: the folder of the 32-bit system programs, and "Sysnative", through
// which a 32-bit program reaches the real System folder that its own "System32" is
// redirected away from. Looked up at run time: older systems lack the call.
typedef UINT(WINAPI* GetSystemWow64DirectoryProc)(LPSTR, UINT);

bool visitWow64Folders(char* candidate, CandidateVisitor visit, void* context) {
  GetSystemWow64DirectoryProc wow64Folder = reinterpret_cast<GetSystemWow64DirectoryProc>(
      systemEntry("kernel32.dll", "GetSystemWow64DirectoryA"));
  if (!wow64Folder) return false;
  const UINT n = wow64Folder(candidate, PATH_BUFFER_SIZE);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) return false;  // 32-bit Windows has none
  if (visitFolder(candidate, visit, context)) return true;
  return getWindowsFolder(candidate) && addTrailingBackslash(candidate, PATH_BUFFER_SIZE) &&
         appendText(candidate, PATH_BUFFER_SIZE, "Sysnative") && visit(candidate, context);
}

// Hands every protected folder the platform names to `visit`, in the order of the test,
// until the visitor ends the walk. Returns true when it did.
bool visitProtectedFolders(CandidateVisitor visit, void* context) {
  char candidate[PATH_BUFFER_SIZE];
  return visitPlatformFolders(candidate, visit, context) ||
         visitRegistryFolders(candidate, visit, context) ||
         visitMacroFolders(candidate, visit, context) ||
         visitProfilesFolders(candidate, visit, context) ||
         visitWow64Folders(candidate, visit, context);
}

// The roots of the drives that hold folders of their own (fixed disks, RAM disks): a path
// shorter than 4 bytes is protected by its text, these by their identity, however
// written ("\\?\C:\", "\\localhost\C$", a subst drive of a root). Removable, network
// and optical drives are not opened: that could wait for a medium or the network.
bool visitDriveRoots(CandidateVisitor visit, void* context) {
  const DWORD drives = GetLogicalDrives();
  char root[4] = {'A', ':', '\\', '\0'};
  for (int letter = 0; letter < ROOT_LETTERS; ++letter) {
    if (!((drives >> letter) & 1)) continue;
    root[0] = static_cast<char>('A' + letter);
    const UINT type = GetDriveTypeA(root);
    if (type != DRIVE_FIXED && type != DRIVE_RAMDISK) continue;
    if (visit(root, context)) return true;
  }
  return false;
}

bool matchesIdentity(const char* candidate, void* identity) {
  FolderIdentity found;
  return readFolderIdentity(candidate, &found) &&
         sameIdentity(found, *static_cast<const FolderIdentity*>(identity));
}

// The platform's answers kept while a ProtectedFolderSnapshot lives: the folders' texts
// and the identities of those that exist. About 18 KB, so they live on the heap, had when
// the first snapshot starts and released when the last one ends.
struct Snapshot {
  int count;
  int identityCount;
  char folders[MOST_CANDIDATES][PATH_BUFFER_SIZE];
  FolderIdentity identities[MOST_CANDIDATES];
  // The folder of each identity: its index in `folders`, or -1 for a drive root.
  short identityFolders[MOST_CANDIDATES];
};

// The answers in use, or null: no snapshot lives, its memory could not be had, or it could
// not keep every candidate. The platform is then asked as without a snapshot.
Snapshot* kept;
// How many ProtectedFolderSnapshot objects live; the first takes the answers.
int holders;

// The index of the kept folder whose text is `path`, or -1.
int findInSnapshot(const Snapshot& snapshot, const char* path) {
  for (int i = 0; i < snapshot.count; ++i) {
    if (sameTextIgnoringCase(snapshot.folders[i], path)) return i;
  }
  return -1;
}

bool inSnapshot(const Snapshot& snapshot, const char* path) {
  return findInSnapshot(snapshot, path) >= 0;
}

// Keeps the identity of `folder`, the kept folder `index` (-1: a drive root).
void keepIdentityOf(Snapshot* snapshot, const char* folder, int index) {
  FolderIdentity identity;
  if (!readFolderIdentity(folder, &identity)) return;
  for (int i = 0; i < snapshot->identityCount; ++i) {
    if (sameIdentity(snapshot->identities[i], identity)) return;
  }
  snapshot->identityFolders[snapshot->identityCount] = static_cast<short>(index);
  snapshot->identities[snapshot->identityCount++] = identity;
}

// Ends the walk only when there is no room left for a candidate. A folder named twice
// (a macro's folder is often a row of its own) is kept once.
bool keepCandidate(const char* candidate, void* context) {
  Snapshot* snapshot = static_cast<Snapshot*>(context);
  if (inSnapshot(*snapshot, candidate)) return false;
  if (snapshot->count == MOST_CANDIDATES) return true;
  copyText(snapshot->folders[snapshot->count++], PATH_BUFFER_SIZE, candidate);
  keepIdentityOf(snapshot, candidate, snapshot->count - 1);
  return false;
}

// Drive roots are kept by identity only: their texts are shorter than any path the text
// test compares.
bool keepRootIdentity(const char* root, void* context) {
  Snapshot* snapshot = static_cast<Snapshot*>(context);
  if (snapshot->identityCount == MOST_CANDIDATES) return true;
  keepIdentityOf(snapshot, root, -1);
  return false;
}

}  // namespace

// The answers are published only once complete: while they are taken, a test asks the
// platform, as it does when they cannot be had at all.
ProtectedFolderSnapshot::ProtectedFolderSnapshot() {
  if (holders++ > 0) return;
  Snapshot* taken = NULL;
  if (!allocateWorkBlock(sizeof(Snapshot), &taken)) return;
  if (visitProtectedFolders(keepCandidate, taken) || visitDriveRoots(keepRootIdentity, taken)) {
    releaseBlock(&taken);
    return;
  }
  kept = taken;
}

ProtectedFolderSnapshot::~ProtectedFolderSnapshot() {
  if (--holders == 0) releaseBlock(&kept);
}

namespace {

const char DRIVE_ROOT[] = "a drive root";
const char UNRESOLVED[] = "a path that cannot be resolved";

// The protected folder a test matched, named for the log into `matched` when the caller
// asks for it (null: it does not). Returns 1, the test's answer.
int named(char* matched, const char* folder) {
  if (matched) copyText(matched, PATH_BUFFER_SIZE, folder);
  return 1;
}

// A walk's search: the path or identity it looks for, and the candidate that matched.
struct Search {
  const char* path;
  FolderIdentity identity;
  char folder[PATH_BUFFER_SIZE];
};

bool keepsMatchingPath(const char* candidate, void* context) {
  Search* search = static_cast<Search*>(context);
  if (!sameTextIgnoringCase(candidate, search->path)) return false;
  copyText(search->folder, PATH_BUFFER_SIZE, candidate);
  return true;
}

bool keepsMatchingIdentity(const char* candidate, void* context) {
  Search* search = static_cast<Search*>(context);
  if (!matchesIdentity(candidate, &search->identity)) return false;
  copyText(search->folder, PATH_BUFFER_SIZE, candidate);
  return true;
}

// The test by text of a path without its trailing backslash.
int protectedByText(const char* path, char* matched) {
  if (kept) {
    const int found = findInSnapshot(*kept, path);
    return found >= 0 ? named(matched, kept->folders[found]) : 0;
  }
  Search search;
  search.path = path;
  return visitProtectedFolders(keepsMatchingPath, &search) ? named(matched, search.folder) : 0;
}

// 1 when a component of `path` may be a short name the platform made: one with a tilde.
int mayHoldShortName(const char* path) {
  for (; *path; ++path) {
    if (*path == '~') return 1;
  }
  return 0;
}

}  // namespace

int isProtectedFolder(char* path, char* matched) {
  const size_t length = textLength(path);
  if (length < 4) return named(matched, length == 0 ? UNRESOLVED : DRIVE_ROOT);
  const bool hadBackslash = path[length - 1] == '\\';
  if (hadBackslash) stripTrailingBackslash(path);
  const int isProtected = protectedByText(path, matched);
  // The byte goes back where it was: appending one, as addTrailingBackslash would, does
  // nothing to a path that ended in two backslashes and still ends in one.
  if (hadBackslash) path[length - 1] = '\\';
  return isProtected;
}

int isProtectedIdentity(const FolderIdentity& identity, char* matched) {
  if (!kept) {
    Search search;
    search.identity = identity;
    if (visitProtectedFolders(keepsMatchingIdentity, &search)) return named(matched, search.folder);
    return visitDriveRoots(matchesIdentity, &search.identity) ? named(matched, DRIVE_ROOT) : 0;
  }
  for (int i = 0; i < kept->identityCount; ++i) {
    if (!sameIdentity(kept->identities[i], identity)) continue;
    const int folder = kept->identityFolders[i];
    return named(matched, folder >= 0 ? kept->folders[folder] : DRIVE_ROOT);
  }
  return 0;
}

int isProtectedByIdentity(const char* path, const FolderIdentity& index, char* matched) {
  if (kept) {
    bool known = false;
    for (int i = 0; i < kept->identityCount && !known; ++i)
      known = sameIndex(kept->identities[i], index);
    if (!known) return 0;  // no protected folder has that index on any volume
  }
  FolderIdentity identity;
  return readFolderIdentity(path, &identity) && isProtectedIdentity(identity, matched);
}

int isProtectedRemovalTarget(char* path, char* matched) {
  if (isProtectedFolder(path, matched)) return 1;
  char full[PATH_BUFFER_SIZE];
  DWORD n = GetFullPathNameA(path, PATH_BUFFER_SIZE, full, NULL);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) return named(matched, UNRESOLVED);
  if (isProtectedFolder(full, matched)) return 1;
  // A short name is resolved only for a folder that exists; one that does not is not
  // removed anyway. The platform makes a short name of its own only with a tilde in it, so
  // a path without one names no such name; one given by hand (an administrator's) is met
  // by the identity below.
  char longForm[PATH_BUFFER_SIZE];
  if (mayHoldShortName(full)) {
    n = GetLongPathNameA(full, longForm, PATH_BUFFER_SIZE);
    if (fitsWhole(n, PATH_BUFFER_SIZE) && isProtectedFolder(longForm, matched)) return 1;
  }
  // A folder that exists is protected when it is a protected folder, however the path
  // reaches it; the identity of the very path the caller removes is the one that counts.
  FolderIdentity index;
  return readFolderIndex(path, 0, &index, NULL) && isProtectedByIdentity(path, index, matched);
}
