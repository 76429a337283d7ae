// Extra paths: a folder and a file-name pattern from the data. Matching files go at every
// depth of the folder's tree, then the folders of the tree that are left empty.
#include "extra_paths.h"

#include <windows.h>

#include "../folders/folder_macros.h"
#include "../folders/path_helpers.h"
#include "../folders/protected_folders.h"
#include "../run/bounded_text.h"
#include "../run/run_state.h"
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

// A current folder whose path cannot be read counts as protected: it cannot be tested.
bool currentFolderProtected() {
  char path[PATH_BUFFER_SIZE];
  return !readCurrentFolder(path) || isProtectedFolder(path);
}

// Walks every subfolder of the current folder; each walk ends back here. A protected
// subfolder is left at once with everything below it.
void walkSubfolders(const char* pattern) {
  FolderSearch search("*.*");
  if (!search.started()) return;
  do {
    if (!search.isFolder() || search.isDotFolder()) continue;
    if (!SetCurrentDirectoryA(search.found.cFileName)) continue;
    if (currentFolderProtected()) {
      SetCurrentDirectoryA("..");
    } else {
      deleteMatchingTree(pattern);
    }
  } while (search.next());
}

// Deletes the files of the current folder that match the pattern; those that cannot be
// deleted stay, without a word. An empty pattern matches nothing.
void deleteMatchingFiles(const char* pattern) {
  FolderSearch search(pattern);
  if (!search.started()) return;
  do {
    if (!search.isFolder()) DeleteFileA(search.found.cFileName);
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
  return copyText(path, PATH_BUFFER_SIZE, runState.exeFolder) &&
         addTrailingBackslash(path, PATH_BUFFER_SIZE) && appendText(path, PATH_BUFFER_SIZE, entry);
}

void enterProgramFolder() {
  char folder[PATH_BUFFER_SIZE];
  if (!copyText(folder, PATH_BUFFER_SIZE, runState.exeFolder)) return;
  stripTrailingBackslash(folder);
  SetCurrentDirectoryA(folder);
}

// Enters `folder` and puts its full path, as the platform names it, into `entered`.
// The entered folder is tested once more by that name: a folder written with a "." or
// ".." component would pass the test of its written form, even when it is a drive root or
// the Windows folder. Returns 0, with the current folder as it was, when the folder cannot
// be entered or turns out protected.
int enterEntryFolder(const char* folder, char* entered) {
  char before[PATH_BUFFER_SIZE];
  const int knowBefore = readCurrentFolder(before);
  if (!SetCurrentDirectoryA(folder)) return 0;
  if (readCurrentFolder(entered) && !isProtectedFolder(entered)) return 1;
  if (knowBefore) SetCurrentDirectoryA(before);
  return 0;
}

void removeExtraPath(const char* entry) {
  char path[PATH_BUFFER_SIZE];
  if (!composeExtraPath(entry, path)) return;
  char* split = lastBackslash(path);
  if (!split) return;
  *split = '\0';
  const char* pattern = split + 1;
  if (isProtectedFolder(path)) return;
  char entered[PATH_BUFFER_SIZE];
  if (!enterEntryFolder(path, entered)) return;
  deleteMatchingTree(pattern);
  enterProgramFolder();
  RemoveDirectoryA(entered);  // goes only when empty; the walk may have removed it
}

}  // namespace

void leaveAndRemoveFolder() {
  char path[PATH_BUFFER_SIZE];
  const int known = readCurrentFolder(path);
  SetCurrentDirectoryA("..");
  if (known) RemoveDirectoryA(path);
}

void deleteMatchingTree(const char* pattern) {
  walkSubfolders(pattern);
  deleteMatchingFiles(pattern);
  if (!currentFolderProtected() && currentFolderEmpty()) {
    leaveAndRemoveFolder();
  } else {
    SetCurrentDirectoryA("..");
  }
}

void removeExtraPaths() {
  const char* entry = runState.extraPaths;
  if (!entry || !entry[0]) return;
  // Every folder of the walk is tested twice: the platform's folders are asked for once.
  ProtectedFolderSnapshot protectedFolders;
  // The list ends in an empty entry, and the loader keeps two NULs behind its last text.
  for (; entry[0]; entry += textLength(entry) + 1) removeExtraPath(entry);
}
