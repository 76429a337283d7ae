// Extra paths: a folder and a file-name pattern from the data. Matching files go at every
// depth of the folder's tree, then the folders of the tree that are left empty.
#include "extra_paths.h"

#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/exact_names.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../base/held_items.h"
#include "../effects/effects.h"
#include "../folders/folder_macros.h"
#include "../folders/protected_folders.h"
#include "../folders/temporary_stop.h"
#include "files.h"
#include "removal_log.h"
#include "restart_removal.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// The rights a folder of the walk is held with: to list it. Its removal asks for its own.
const DWORD WALKED = FILE_LIST_DIRECTORY;

// A folder of the walk, held open from its test to its removal: its path as the walk
// composed it (for the log and the text of the protection test) and its handle.
struct WalkFolder {
  char path[PATH_BUFFER_SIZE];
  HeldItem held;
  int exact = 1;  // the code page spells every name of the path: it may go to the platform
};

// 1 when the held folder is protected, by its identity or its text; `matched` (null, or
// PATH_BUFFER_SIZE bytes) names the protected folder for the log.
bool walkFolderProtected(WalkFolder* folder, char* matched = NULL) {
  return isProtectedIdentity(folder->held.identity, matched) ||
         isProtectedFolder(folder->path, matched);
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

// "<folder>\<name>" in `path` for a listed item, which is reached by its handle and not
// by this text: the text names it in the log. 0 when it would not fit. `exact` as for
// spellListedName, and for the folder too.
int listedPath(const char* folder, const ListedEntry& entry, char* path, int* exact) {
  char ansi[PATH_BUFFER_SIZE];
  return spellListedName(entry, ansi, exact) && joinPath(path, folder, ansi);
}

void logTooLong(LogKind kind, const char* folder, const ListedEntry& entry) {
  char ansi[PATH_BUFFER_SIZE];
  int exact = 0;
  if (!spellListedName(entry, ansi, &exact)) copyText(ansi, sizeof ansi, "...");
  logActionJoined(LOG_SKIPPED, kind, folder, ansi, "too long");
}

void walkFolder(WalkFolder* folder, const WCHAR* pattern);

// "failed file <folder>\<name> (in use)" or "(error N)", for a file whose path is too
// long to be written whole.
void logJoinedFailure(const char* folder, const char* name, DWORD error) {
  char detail[20] = "in use";
  if (!isInUseError(error)) {
    copyText(detail, sizeof detail, "error ");
    unsignedDecimalText(error, detail + 6);
  }
  logActionJoined(LOG_FAILED, LOG_FILE, folder, name, detail);
}

// Walks the listed subfolder `entry` of `parent`: held open without following a link, it
// must be the very folder the listing gave, on the same volume, and not protected.
void walkSubfolder(const WalkFolder& parent, const ListedEntry& entry, const WCHAR* pattern) {
  WalkFolder child;
  if (!listedPath(parent.path, entry, child.path, &child.exact)) {
    logTooLong(LOG_FOLDER, parent.path, entry);
    return;
  }
  child.exact = child.exact && parent.exact;
  char matched[PATH_BUFFER_SIZE];
  const DWORD error = openListedItem(parent.held, &entry, 1, WALKED, child.path, &child.held);
  if (error) {
    logUnreached(LOG_FOLDER, child.path, error);
  } else if (walkFolderProtected(&child, matched)) {
    logProtectedSkip(LOG_FOLDER, child.path, matched);
  } else {
    walkFolder(&child, pattern);
  }
}

bool isListedFolder(const ListedEntry& entry) {
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void walkSubfolders(const WalkFolder& folder, FolderListing* listing, const WCHAR* pattern) {
  ListedEntry entry;
  while (nextListedEntry(listing, &entry)) {
    if (isListedFolder(entry)) walkSubfolder(folder, entry, pattern);
  }
}

// Deletes one listed file of the walk, the very one the listing gave; one in use goes at
// the next restart when the data asks for that, as a listed file in use does.
void deleteListedFile(const WalkFolder& folder, const ListedEntry& entry) {
  char name[PATH_BUFFER_SIZE];
  int exact = 0;
  if (!spellListedName(entry, name, &exact)) {
    logTooLong(LOG_FILE, folder.path, entry);
    return;
  }
  // The file is reached through its folder's handle, so its path may be longer than a
  // path may be: the log then names it in its two parts.
  char path[PATH_BUFFER_SIZE];
  const int fits = joinPath(path, folder.path, name);
  if (fits && exact && folder.exact && mayBeActionLog(static_cast<uint64_t>(entry.id.QuadPart)) &&
      keepsActionLog(path))
    return;
  // The file is opened for its deletion in a dry run too, which finds a file in use as
  // the run would; only the deletion itself is the effects' to leave out.
  HeldItem file;
  DWORD error = openListedItem(folder.held, &entry, 0, DELETE, fits ? path : NULL, &file);
  const int scheduled = fits && exact && folder.exact && restartRemovalWanted();
  if (!error) error = deleteHeldEffect(&file);
  if (isInUseError(error) && scheduled) {
    scheduleFileAtRestart(path);
  } else if (fits) {
    logRemoval(LOG_FILE, path, error);
  } else if (error == ERROR_SUCCESS) {
    logActionJoined(LOG_REMOVED, LOG_FILE, folder.path, name, NULL);
  } else {
    logJoinedFailure(folder.path, name, error);
  }
}

// Deletes the files of `folder` whose long names match the pattern (a dry run names
// them); those that cannot be deleted stay. An empty pattern matches nothing.
void deleteMatchingFiles(const WalkFolder& folder, FolderListing* listing, const WCHAR* pattern) {
  restartListing(listing);
  ListedEntry entry;
  while (nextListedEntry(listing, &entry)) {
    if (!isListedFolder(entry) && matchesPattern(entry.name, pattern))
      deleteListedFile(folder, entry);
  }
}

// The end of a walked folder that is not protected: removed when it ended empty, kept
// otherwise.
void removeWalkedFolder(WalkFolder* folder) {
  const DWORD error = removeHeldFolderEffect(folder->held);
  folder->held.close();
  if (error == ERROR_DIR_NOT_EMPTY && runState.restartPending && folder->exact &&
      scheduleFolderAtRestart(folder->path))
    return;
  logRemoval(LOG_FOLDER, folder->path, error);
}

// The walk of the held `folder`: its subfolders, its files, and then the folder itself
// when it ended empty and is not protected. A folder that cannot be listed counts as
// empty: its removal then fails harmlessly if it is not.
void walkFolder(WalkFolder* folder, const WCHAR* pattern) {
  FolderListing listing;
  if (startListing(&listing, folder->held.handle)) {
    walkSubfolders(*folder, &listing, pattern);
    deleteMatchingFiles(*folder, &listing, pattern);
  }
  if (!walkFolderProtected(folder)) removeWalkedFolder(folder);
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

// Holds `folder` open, through no link that others could have put on its way, and puts
// its full path into `entered`. The folder is tested once more by that path and by its
// identity: a folder written with a "." or ".." component, a short name, a "\\?\" form or
// through a link would pass the test of its written form, even when it is a drive root or
// the Windows folder. A folder that is itself a link is not walked at all. Returns 0 when
// the folder cannot be held or turns out protected, and says why.
int holdEntryFolder(const char* folder, WalkFolder* entered) {
  const DWORD n = GetFullPathNameA(folder, PATH_BUFFER_SIZE, entered->path, NULL);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) {
    logProtected(LOG_SKIPPED, LOG_FOLDER, folder, "a path that cannot be resolved");
    return 0;
  }
  const DWORD error = openFolderAt(entered->path, WALKED, &entered->held);
  if (error) {
    logUnreached(LOG_FOLDER, folder, error);
    return 0;
  }
  char matched[PATH_BUFFER_SIZE];
  if (!isProtectedRemovalTarget(entered->path, matched) && !walkFolderProtected(entered, matched))
    return 1;
  logProtectedSkip(LOG_FOLDER, folder, matched);
  return 0;
}

// The pattern as the walk matches it, in `wide` (PATH_BUFFER_SIZE characters): "*.*"
// matches every name, as it always has on this platform.
int widePatternOf(const char* pattern, WCHAR* wide) {
  if (sameTextIgnoringCase(pattern, "*.*")) pattern = "*";
  return MultiByteToWideChar(CP_ACP, 0, pattern, -1, wide, PATH_BUFFER_SIZE) != 0;
}

void walkHeldFolder(WalkFolder* folder, const char* pattern) {
  WCHAR widePattern[PATH_BUFFER_SIZE];
  if (widePatternOf(pattern, widePattern)) walkFolder(folder, widePattern);
}

// 1 when the entry holds a token: a '#' with another after it.
bool hasToken(const char* entry) {
  const char* first = NULL;
  for (; *entry; ++entry) {
    if (*entry != '#') continue;
    if (first) return true;
    first = entry;
  }
  return false;
}

enum { REASON_SIZE = 80 };

// Why the expansion `path` of an entry with a token is not used, in `reason`; 0 when it
// is. A token that names no macro expands to nothing, which would leave the path relative
// to the drive root ("\Data\*.*") or an empty component in it (a whole vendor folder
// instead of one product's). Only "##" before a full path is kept: it names a folder that
// no macro names. A path that is not full (a macro whose folder the platform has not, so
// its token stays) would be taken relative to the current folder.
int refuseExpansion(const char* entry, const char* path, char* reason) {
  const bool leadingEmpty = entry[0] == '#' && entry[1] == '#';
  if (findUnknownMacro(leadingEmpty ? entry + 2 : entry, reason, REASON_SIZE)) return 1;
  if (isFullPath(path)) return 0;
  copyText(reason, REASON_SIZE, leadingEmpty ? "unknown macro ##" : "not a full path");
  return 1;
}

// '<', '>' and '"' are wildcards of the platform's own directory search, with rules of
// their own about dots; the walk matches names itself, and a pattern with them would mean
// one thing to the author and another here, so it is not used.
bool hasPlatformOnlyWildcard(const char* pattern) {
  for (; *pattern; ++pattern) {
    if (*pattern == '<' || *pattern == '>' || *pattern == '"') return true;
  }
  return false;
}

// One folder of the climb above a walked folder, at `path`: held without following a
// link, tested by what it is, and removed through its handle when it is empty. Returns 1
// when the climb goes on to the parent: the folder went, or it is not there. A protected
// folder, the temporary folder, a link, a folder that cannot be held and one that stays
// end the climb, each with its line.
int climbExtraFolder(const char* path, const TemporaryStop* temporary) {
  WalkFolder folder;
  if (!copyText(folder.path, PATH_BUFFER_SIZE, path)) return 0;
  DWORD error = openFolderAt(folder.path, WALKED, &folder.held);
  if (isAbsentError(error) || (!error && removedAlready(folder.held))) return 1;
  if (error) {
    logUnreached(LOG_FOLDER, folder.path, error);
    return 0;
  }
  char matched[PATH_BUFFER_SIZE];
  if (walkFolderProtected(&folder, matched)) {
    logProtectedSkip(LOG_FOLDER, folder.path, matched);
    return 0;
  }
  if (isTemporaryFolderHeld(temporary, folder.path, folder.held.identity,
                            folder.held.volumeKnown)) {
    logSkip(LOG_FOLDER, folder.path, "temporary folder");
    return 0;
  }
  error = removeHeldFolderEffect(folder.held);
  folder.held.close();
  logRemoval(LOG_FOLDER, folder.path, error);
  return error == ERROR_SUCCESS;
}

// After the walk of an entry's folder (`walked`, its full path): when the folder went, its
// parents that are left empty go too, one by one, as the install folders' climb removes
// a vendor's folder once its product's folder has gone.
void climbAboveWalkedFolder(const char* walked, const TemporaryStop* temporary) {
  if (pathPresent(walked)) return;
  char path[PATH_BUFFER_SIZE];
  if (!parentPath(walked, path)) return;
  char parent[PATH_BUFFER_SIZE];
  while (climbExtraFolder(path, temporary) && parentPath(path, parent))
    copyText(path, PATH_BUFFER_SIZE, parent);
}

void removeExtraPath(const char* entry, const TemporaryStop* temporary) {
  char path[PATH_BUFFER_SIZE];
  if (!composeExtraPath(entry, path)) {
    logSkip(LOG_FOLDER, entry, "too long");
    return;
  }
  char reason[REASON_SIZE];
  if (hasToken(entry) && refuseExpansion(entry, path, reason)) {
    logSkip(LOG_FOLDER, entry, reason);
    return;
  }
  char* split = lastBackslash(path);
  if (!split) return;
  *split = '\0';
  const char* pattern = split + 1;
  if (hasPlatformOnlyWildcard(pattern)) {
    logSkip(LOG_FOLDER, entry, "a pattern with <, > or \"");
    return;
  }
  char matched[PATH_BUFFER_SIZE];
  if (isProtectedFolder(path, matched)) {
    logProtectedSkip(LOG_FOLDER, path, matched);
    return;
  }
  WalkFolder entered;
  if (!holdEntryFolder(path, &entered)) return;
  walkHeldFolder(&entered, pattern);
  climbAboveWalkedFolder(entered.path, temporary);
  enterProgramFolder();
}

}  // namespace

int spellListedName(const ListedEntry& entry, char* ansi, int* exact) {
  const WideName& name = entry.name;
  const WideName& shortName = entry.shortName;
  *exact = spellExactly(name.text, static_cast<int>(name.length), ansi, PATH_BUFFER_SIZE) ||
           (shortName.length > 0 && spellExactly(shortName.text, static_cast<int>(shortName.length),
                                                 ansi, PATH_BUFFER_SIZE));
  if (*exact) return 1;
  int n = 0;
  for (DWORD i = 0; i < name.length; ++i) {
    char one[4];
    if (!spellExactly(name.text + i, 1, one, sizeof one)) copyText(one, sizeof one, "?");
    for (int j = 0; one[j]; ++j) {
      if (n + 1 >= PATH_BUFFER_SIZE) return 0;
      ansi[n++] = one[j];
    }
  }
  ansi[n] = '\0';
  return 1;
}

namespace {

// The classic walk of `pattern` up to `end` over the name, with one point to come back to:
// the last '*' and the name position it has reached. Letters match in either case.
int matchesPatternPart(const WideName& name, const WCHAR* pattern, const WCHAR* end) {
  DWORD at = 0;
  const WCHAR* star = NULL;
  DWORD starAt = 0;
  while (at < name.length) {
    if (pattern < end && *pattern == L'*') {
      star = pattern++;
      starAt = at;
    } else if (pattern < end && (*pattern == L'?' || sameWideLetter(*pattern, name.text[at]))) {
      ++pattern;
      ++at;
    } else if (star) {
      pattern = star + 1;
      at = ++starAt;
    } else {
      return 0;
    }
  }
  while (pattern < end && *pattern == L'*') ++pattern;
  return pattern == end;
}

bool hasDot(const WideName& name) {
  for (DWORD i = 0; i < name.length; ++i) {
    if (name.text[i] == L'.') return true;
  }
  return false;
}

}  // namespace

int matchesPattern(const WideName& name, const WCHAR* pattern) {
  const WCHAR* end = pattern;
  while (*end) ++end;
  // A pattern that ends in a dot ("*.", "readme.") matches the names without a dot.
  if (end > pattern && end[-1] == L'.' && end - pattern > 1) {
    if (hasDot(name)) return 0;
    --end;
  }
  return matchesPatternPart(name, pattern, end);
}

void removeExtraPaths() {
  const char* entry = runState.extraPaths;
  if (!entry || !entry[0]) return;
  // Every folder of the walk is tested twice: the platform's folders are asked for once.
  ProtectedFolderSnapshot protectedFolders;
  FolderLineScope folderLines;
  // Where the climbs above the walked folders stop, read once for the stage as well.
  TemporaryStop temporary;
  findTemporaryStop(&temporary);
  CurrentFolderKeeper currentFolder;
  // The list ends in an empty entry, and the loader keeps two NULs behind its last text.
  for (; entry[0]; entry += textLength(entry) + 1) removeExtraPath(entry, &temporary);
}
