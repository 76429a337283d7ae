// Extra paths: a folder and a file-name pattern from the data. Matching files go at every
// depth of the folder's tree, then the folders of the tree that are left empty.
#include "extra_paths.h"

#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../folders/folder_identity.h"
#include "../folders/folder_macros.h"
#include "../folders/protected_folders.h"
#include "removal_log.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// A directory search of the current folder, closed when the guard ends.
struct FolderSearch {
  HANDLE handle;
  WIN32_FIND_DATAA found;
  explicit FolderSearch(const char* pattern) { handle = FindFirstFileA(pattern, &found); }
  ~FolderSearch() {
    if (started()) FindClose(handle);
  }
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  bool started() const { return handle != NULL && handle != INVALID_HANDLE_VALUE; }
  bool next() { return FindNextFileA(handle, &found) != 0; }
  bool isFolder() const { return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // "." and "..", which the platform lists as folders of their own.
  bool isDotFolder() const {
    const char* name = found.cFileName;
    return isFolder() && name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
  }
};

// A name the enumeration gives is used only when it can name nothing but the entry that
// was enumerated. The ANSI calls replace a character outside the code page with a
// best-fit one or the default character: a name with a separator (U+2216 becomes a backslash),
// a drive colon, a wildcard or the default character "?" would name something else, and
// a trailing full stop or blank is dropped when the name is opened. Windows allows none
// of these in a real name, so only such a substitution gives them: the entry stays.
bool usableName(const char* name) {
  if (!name[0]) return false;
  const char* last = name;
  for (const char* p = name; *p; ++p) {
    switch (*p) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        last = p;
    }
  }
  return *last != '.' && *last != ' ';
}

// A folder of the walk: its full path, as the walk composed it, its index on its volume
// (when the platform gives one), and whether its identity is a protected folder's.
struct WalkFolder {
  char path[PATH_BUFFER_SIZE];
  FolderIdentity index;
  int known;              // the index could be read; without it the folder is judged by text
  int protectedIdentity;  // its identity is a protected folder's
};

// Reads the index of the current folder, just entered, and judges its identity.
void readEnteredFolder(WalkFolder* folder) {
  folder->known = readFolderIndex(".", 0, &folder->index, NULL);
  folder->protectedIdentity = folder->known && isProtectedByIdentity(".", folder->index);
}

bool walkFolderProtected(WalkFolder* folder) {
  return folder->protectedIdentity || isProtectedFolder(folder->path);
}

// The parent of a full path, for the way back up: cut at its last backslash, a drive
// root keeping its own. 0 when the path has no parent.
int parentPath(const char* path, char* parent) {
  if (!copyText(parent, PATH_BUFFER_SIZE, path)) return 0;
  char* last = lastBackslash(parent);
  if (!last || last == parent) return 0;
  if (last[-1] == ':') {
    if (last[1] == '\0') return 0;  // a drive root
    last[1] = '\0';
  } else {
    *last = '\0';
  }
  return 1;
}

// Makes the parent of `path` the current folder, by its full path.
void enterParentOf(const char* path) {
  char parent[PATH_BUFFER_SIZE];
  if (parentPath(path, parent)) SetCurrentDirectoryA(parent);
}

// Makes `folder` current again after the walk of one of its subfolders, and tells whether
// the folder entered is still the one the walk left: a folder moved away meanwhile and a
// link put in its place lead elsewhere.
bool returnTo(const WalkFolder& folder) {
  if (!SetCurrentDirectoryA(folder.path)) return false;
  if (!folder.known) return true;
  FolderIdentity now;
  return readFolderIndex(".", 0, &now, NULL) && sameIndex(now, folder.index);
}

void walkFolder(WalkFolder* folder, const char* pattern);

// The lines of an enumerated entry of `folder`, whose path the walk has not composed.
void logSkippedEntry(LogKind kind, const char* folder, const char* name, const char* reason) {
  logActionJoined(skipOutcome(), kind, folder, name, reason);
}

void logFileRemoval(const char* folder, const char* name, DWORD error) {
  if (!actionLogOpen()) return;
  if (error == ERROR_SUCCESS) {
    logActionJoined(LOG_REMOVED, LOG_FILE, folder, name, NULL);
    return;
  }
  char detail[20] = "error ";
  unsignedDecimalText(error, detail + 6);
  logActionJoined(LOG_FAILED, LOG_FILE, folder, name, detail);
}

// Enters the subfolder `name` of `parent` and walks it, when it is a folder of its own (a
// link is never entered: the enumeration says so, and the folder entered must be the
// very entry enumerated, not what a link put there since leads to) and not protected. A
// subfolder whose full path would not fit counts as protected. Returns false when the
// walk cannot come back into `parent`.
bool walkSubfolder(const WalkFolder& parent, const char* name, const char* pattern) {
  WalkFolder child;
  if (!joinPath(child.path, parent.path, name)) {
    logSkippedEntry(LOG_FOLDER, parent.path, name, "too long");
    return true;
  }
  FolderIdentity entry;
  DWORD attributes = 0;
  const int entryKnown = readFolderIndex(child.path, 1, &entry, &attributes);
  if (entryKnown && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    logSkip(LOG_FOLDER, child.path, "link");
    return true;
  }
  if (!SetCurrentDirectoryA(child.path)) {
    logUnreached(LOG_FOLDER, child.path, GetLastError());
    return true;
  }
  readEnteredFolder(&child);
  const bool same = !entryKnown || (child.known && sameIndex(entry, child.index));
  if (!same) {
    logSkip(LOG_FOLDER, child.path, "link");
  } else if (walkFolderProtected(&child)) {
    logProtectedSkip(LOG_FOLDER, child.path, child.path);
  } else {
    walkFolder(&child, pattern);
  }
  return returnTo(parent);
}

// Walks every subfolder of the current folder; each walk ends back here. Returns false
// when the walk could not come back into the folder, which then is walked no further.
bool walkSubfolders(const WalkFolder& folder, const char* pattern) {
  FolderSearch search("*.*");
  if (!search.started()) return true;
  do {
    if (!search.isFolder() || search.isDotFolder()) continue;
    const char* name = search.found.cFileName;
    if (search.found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      logSkippedEntry(LOG_FOLDER, folder.path, name, "link");
    } else if (!usableName(name)) {
      logSkippedEntry(LOG_FOLDER, folder.path, name, "name not usable");
    } else if (!walkSubfolder(folder, name, pattern)) {
      return false;
    }
  } while (search.next());
  return true;
}

// Deletes the files of the current folder, `folder`, that match the pattern (a dry run
// names them); those that cannot be deleted stay. An empty pattern matches nothing.
void deleteMatchingFiles(const WalkFolder& folder, const char* pattern) {
  FolderSearch search(pattern);
  if (!search.started()) return;
  do {
    if (search.isFolder()) continue;
    const char* name = search.found.cFileName;
    if (!usableName(name)) {
      logSkippedEntry(LOG_FILE, folder.path, name, "name not usable");
    } else if (runState.dryRun) {
      logActionJoined(LOG_WOULD_REMOVE, LOG_FILE, folder.path, name, NULL);
    } else {
      logFileRemoval(folder.path, name, DeleteFileA(name) ? ERROR_SUCCESS : GetLastError());
    }
  } while (search.next());
}

// A folder that cannot be searched counts as empty: removing it then fails harmlessly
// if it is not.
bool currentFolderEmpty() {
  FolderSearch search("*.*");
  if (!search.started()) return true;
  do {
    if (!search.isDotFolder()) return false;
  } while (search.next());
  return true;
}

// The end of a walked folder that is not protected: removed when it ended empty, kept
// otherwise; a dry run, which removed nothing below it, says it would go if empty.
// Ends in the folder's parent.
void removeWalkedFolder(const WalkFolder& folder) {
  if (runState.dryRun) {
    enterParentOf(folder.path);
    logAction(LOG_WOULD_REMOVE_IF_EMPTY, LOG_FOLDER, folder.path, NULL);
    return;
  }
  const bool empty = currentFolderEmpty();
  enterParentOf(folder.path);
  if (!empty) {
    logAction(LOG_KEPT, LOG_FOLDER, folder.path, "not empty");
    return;
  }
  logRemoval(LOG_FOLDER, folder.path,
             RemoveDirectoryA(folder.path) ? ERROR_SUCCESS : GetLastError());
}

// The walk of the current folder, `folder`: its subfolders, its files, and then the
// folder itself when it ended empty and is not protected. Ends in the folder's parent.
void walkFolder(WalkFolder* folder, const char* pattern) {
  if (!walkSubfolders(*folder, pattern)) {
    enterParentOf(folder->path);
    return;
  }
  deleteMatchingFiles(*folder, pattern);
  if (walkFolderProtected(folder)) {
    enterParentOf(folder->path);
  } else {
    removeWalkedFolder(*folder);
  }
}

bool hasMacro(const char* entry) {
  for (; *entry; ++entry) {
    if (*entry == '#') return true;
  }
  return false;
}

// The entry's path in `path` (PATH_BUFFER_SIZE bytes): expanded when it holds a '#',
// otherwise joined to the program's folder. Returns 0 when the path would be longer than
// 259 characters: a path cut to fit could name another folder or a wider pattern.
int composeExtraPath(const char* entry, char* path) {
  if (hasMacro(entry)) return expandFolderMacros(path, entry, PATH_BUFFER_SIZE) < PATH_BUFFER_SIZE;
  return joinPath(path, runState.exeFolder, entry);
}

void enterProgramFolder() {
  char folder[PATH_BUFFER_SIZE];
  if (!copyText(folder, PATH_BUFFER_SIZE, runState.exeFolder)) return;
  stripTrailingBackslash(folder);
  SetCurrentDirectoryA(folder);
}

// Enters `folder` and puts its full path, as the platform names it, into `entered`.
// The entered folder is tested once more by that name and by its identity: a folder
// written with a "." or ".." component, a short name, a "\\?\" form or through a link
// would pass the test of its written form, even when it is a drive root or the Windows
// folder. A folder that is itself a link is not walked at all (one higher up its path is
// the machine's own arrangement and is followed). Returns 0, with the current folder as
// it was, when the folder cannot be entered or turns out protected, and says why.
int enterEntryFolder(const char* folder, WalkFolder* entered) {
  if (isFolderLink(folder)) {
    logSkip(LOG_FOLDER, folder, "link");
    return 0;
  }
  char before[PATH_BUFFER_SIZE];
  const int knowBefore = readCurrentFolder(before);
  if (!SetCurrentDirectoryA(folder)) {
    logUnreached(LOG_FOLDER, folder, GetLastError());
    return 0;
  }
  if (!readCurrentFolder(entered->path)) {
    logProtected(skipOutcome(), LOG_FOLDER, folder, "a path that cannot be resolved");
  } else {
    readEnteredFolder(entered);
    if (!isProtectedRemovalTarget(entered->path) && !walkFolderProtected(entered)) return 1;
    logProtectedSkip(LOG_FOLDER, folder, entered->path);
  }
  if (knowBefore) SetCurrentDirectoryA(before);
  return 0;
}

void removeExtraPath(const char* entry) {
  char path[PATH_BUFFER_SIZE];
  if (!composeExtraPath(entry, path)) {
    logSkip(LOG_FOLDER, entry, "too long");
    return;
  }
  char* split = lastBackslash(path);
  if (!split) return;
  *split = '\0';
  const char* pattern = split + 1;
  if (isProtectedFolder(path)) {
    logProtectedSkip(LOG_FOLDER, path, path);
    return;
  }
  WalkFolder entered;
  if (!enterEntryFolder(path, &entered)) return;
  walkFolder(&entered, pattern);
  enterProgramFolder();
  if (runState.dryRun) return;
  // Goes only when empty; the walk has said how it ended, and normally removed it then.
  // A link put in its place meanwhile stays.
  if (!isFolderLink(entered.path) && RemoveDirectoryA(entered.path))
    logAction(LOG_REMOVED, LOG_FOLDER, entered.path, NULL);
}

}  // namespace

void leaveAndRemoveFolder() {
  char path[PATH_BUFFER_SIZE];
  if (!readCurrentFolder(path)) {
    SetCurrentDirectoryA("..");  // no path to go back up by
    return;
  }
  enterParentOf(path);
  if (!runState.dryRun) RemoveDirectoryA(path);
}

void deleteMatchingTree(const char* pattern) {
  WalkFolder folder;
  if (!readCurrentFolder(folder.path)) {
    SetCurrentDirectoryA("..");  // it cannot be tested: it counts as protected
    return;
  }
  readEnteredFolder(&folder);
  walkFolder(&folder, pattern);
}

void removeExtraPaths() {
  const char* entry = runState.extraPaths;
  if (!entry || !entry[0]) return;
  // Every folder of the walk is tested twice: the platform's folders are asked for once.
  ProtectedFolderSnapshot protectedFolders;
  // A dry run leaves the current folder as it found it.
  char before[PATH_BUFFER_SIZE];
  const int restore = runState.dryRun && readCurrentFolder(before);
  // The list ends in an empty entry, and the loader keeps two NULs behind its last text.
  for (; entry[0]; entry += textLength(entry) + 1) removeExtraPath(entry);
  if (restore) SetCurrentDirectoryA(before);
}
