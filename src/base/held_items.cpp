#include "held_items.h"

#include "native_files.h"

#include "folder_trust.h"
#include "kept_folders.h"
#include "memory.h"
#include "run_state.h"
#include "wow64_paths.h"

namespace {

// What an open of a folder on the way asks beyond its attributes: nothing. Its listing
// and its security are read through handles of their own, asked for when needed.
const DWORD FOLDER_ON_THE_WAY = 0;

void callHook(const char* path) {
  if (betweenTestAndUse && path) betweenTestAndUse(path);
}

// The hook's call for the component of `full` that ends at `end`, named in the code page.
void callHookAt(const WCHAR* full, DWORD end) {
  if (!betweenTestAndUse) return;
  char path[MAX_PATH];
  const int n =
      WideCharToMultiByte(CP_ACP, 0, full, static_cast<int>(end), path, MAX_PATH - 1, NULL, NULL);
  if (n <= 0) return;
  path[n] = '\0';
  betweenTestAndUse(path);
}

// 1 when the item lies on the volume of `parent`, whose volume is known.
int onVolumeOf(HeldItem* item, const HeldItem& parent) {
  return parent.volumeKnown && readVolume(item) == ERROR_SUCCESS &&
         item->identity.volume == parent.identity.volume;
}

// The item was reached from `parent` by its name, through no link: it lies on its volume.
void inheritVolume(HeldItem* item, const HeldItem& parent) {
  item->identity.volume = parent.identity.volume;
  item->volumeKnown = parent.volumeKnown;
}

int isLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void copyName(const NameView& from, HeldName* to) {
  to->bytes = from.bytes;
  if (from.bytes == NAME_UNREAD) return;
  for (ULONG i = 0; i < from.bytes / sizeof(WCHAR); ++i) to->text[i] = from.text[i];
}

// 1 when the platform names the held item (`held`, its name) as the entry `name` of the
// held folder named `above`: reached through no link. A platform that opens what a link
// leads to even when asked for the link itself names it by that place instead.
int namedAsEntry(const NameView& above, const HeldName& held, const WCHAR* name, DWORD length) {
  if (above.bytes == NAME_UNREAD || held.bytes == NAME_UNREAD) return 0;
  DWORD at = above.bytes / sizeof(WCHAR);
  const int separated = at > 0 && above.text[at - 1] == L'\\';
  const DWORD expected = at + (separated ? 0 : 1) + length;
  if (held.bytes / sizeof(WCHAR) != expected || !sameWideText(above.text, held.text, at)) return 0;
  if (!separated && held.text[at++] != L'\\') return 0;
  return sameWideText(name, held.text + at, length);
}

int sameIndex(const ListedEntry& listed, const HeldItem& item) {
  return static_cast<DWORD>(listed.id.QuadPart >> 32) == item.identity.indexHigh &&
         static_cast<DWORD>(listed.id.QuadPart) == item.identity.indexLow;
}

enum Reached { REACHED_ENTRY, REACHED_LINK, REACHED_OTHER };

// How the item held after opening `name` in `parent` relates to that entry: the entry
// itself, a link there, or something else (swapped since, or not listed at all). A name
// the platform spells otherwise (a short name) is told apart by the folder's listing.
// `parentName` and `itemName` are the platform's names of the two.
Reached howReached(const HeldItem& parent, const NameView& parentName, HeldItem* item,
                   const HeldName& itemName, const WCHAR* name, DWORD length) {
  if (isLink(item->attributes)) return REACHED_LINK;
  if (namedAsEntry(parentName, itemName, name, length)) {
    inheritVolume(item, parent);
    return REACHED_ENTRY;
  }
  char* block = NULL;
  if (!allocateBlock(LISTING_SIZE, &block)) return REACHED_OTHER;
  ListedEntry listed;
  Reached reached = REACHED_OTHER;
  if (listOne(parent.handle, name, length, &listed, block)) {
    if (isLink(listed.attributes)) {
      reached = REACHED_LINK;
    } else if (sameIndex(listed, *item) && onVolumeOf(item, parent)) {
      reached = REACHED_ENTRY;
    }
  }
  releaseBlock(&block);
  return reached;
}

// 1 when others than the administrators can change the held folder, or when its security
// cannot be read.
int othersCanChangeHeld(const HeldItem& folder, FolderChange change) {
  HeldItem security;
  if (openRelative(folder.handle, L"", 0, READ_CONTROL, OPTION_DIRECTORY, &security.handle) != 0) {
    security.handle = NULL;
    return 1;
  }
  return othersCanChangeFolder(security.handle, change);
}

// The check every link on the way faces: 1 when the run may follow a link found in the
// held `folder`: the run is not elevated, or only the administrators can change the
// folder.
int mayFollowLinkIn(const HeldItem& folder) {
  return !runState.elevated || !othersCanChangeHeld(folder, CHANGE_ANY);
}

// How a component is opened: its access and its sharing, a folder or a file, and whether
// a link there is followed.
struct ComponentOpen {
  DWORD access;
  ULONG share;
  int folder;
  int follow;
};

ComponentOpen componentOpen(DWORD access, int folder, int follow) {
  const ComponentOpen open = {access, SHARE_ALL, folder, follow};
  return open;
}

// Opens one component of a path in the held folder `parent` (named `parentName` by the
// platform), as `how` says, and gives the platform's name of what it held in `itemName`.
// A link there is followed when asked and the run may follow a link in that folder.
DWORD openComponent(const HeldItem& parent, const NameView& parentName, const WCHAR* full, DWORD at,
                    DWORD length, const ComponentOpen& how, HeldItem* item, HeldName* itemName) {
  const WCHAR* name = full + at;
  const int folder = how.folder;
  const int follow = how.follow;
  const DWORD access = how.access;
  callHookAt(full, at + length);
  const ULONG options = kindOption(folder);
  DWORD error = holdRelative(parent.handle, name, length, access, options | OPTION_OPEN_LINK_ITSELF,
                             CREATE_OPEN, how.share, item, itemName);
  if (error) return error;
  const Reached reached = howReached(parent, parentName, item, *itemName, name, length);
  if (reached == REACHED_ENTRY) return ERROR_SUCCESS;
  // A file that is a link, held as the link itself, is what the entry names: deleting it
  // removes the link and nothing it leads to.
  if (reached == REACHED_LINK && !folder && !follow && isLink(item->attributes))
    return ERROR_SUCCESS;
  item->close();
  if (reached == REACHED_OTHER) return ERROR_ITEM_CHANGED;
  if (!follow) return ERROR_ITEM_IS_LINK;
  if (!mayFollowLinkIn(parent)) return ERROR_LINK_IN_OPEN_FOLDER;
  error = holdRelative(parent.handle, name, length, access, options, CREATE_OPEN, how.share, item,
                       itemName);
  if (!error) error = readVolume(item);  // what the link leads to may lie anywhere
  if (error) item->close();
  return error;
}

// A path in its full form, as the platform would take it, in `full` (MAX_PATH characters).
DWORD fullWidePath(const char* path, WCHAR* full) {
  WCHAR wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH))
    return ERROR_INVALID_NAME;
  const DWORD n = GetFullPathNameW(wide, MAX_PATH, full, NULL);
  if (n == 0) return GetLastError();
  return n < MAX_PATH && redirectAsWow64(full) ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

int startsWith(const WCHAR* text, const WCHAR* start) {
  for (; *start; ++start, ++text) {
    if (!sameWideLetter(*text, *start)) return 0;
  }
  return 1;
}

// The length of the root of a full path: "C:\" (or "\\?\C:\", "\\.\C:\") or
// "\\server\share\" (or "\\?\UNC\server\share\"); 0 for any other form.
DWORD rootLength(const WCHAR* path) {
  DWORD at = 0;
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    at = 8;
  } else if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\")) {
    at = 4;
  } else if (path[0] == L'\\' && path[1] == L'\\') {
    at = 2;
  } else {
    return path[0] && path[1] == L':' && path[2] == L'\\' ? 3 : 0;
  }
  if (at == 4) return path[4] && path[5] == L':' && path[6] == L'\\' ? 7 : 0;
  int separators = 0;  // after the server and after the share
  for (; path[at]; ++at) {
    if (path[at] == L'\\' && ++separators == 2) return at + 1;
  }
  return 0;
}

DWORD openRoot(const WCHAR* path, DWORD length, DWORD access, HeldItem* root, HeldName* rootName) {
  WCHAR text[MAX_PATH];
  for (DWORD i = 0; i < length; ++i) text[i] = path[i];
  text[length] = L'\0';
  root->close();
  RedirectionOff asWritten;
  root->handle = CreateFileW(text, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (root->handle == INVALID_HANDLE_VALUE) {
    root->handle = NULL;
    return GetLastError();
  }
  DWORD error = readHeld(root, rootName);
  if (!error) error = readVolume(root);
  if (error) root->close();
  return error;
}

// The next component of `path` from `at` (a component ends at a backslash or the end).
DWORD componentLength(const WCHAR* path, DWORD at) {
  DWORD end = at;
  while (path[end] && path[end] != L'\\') ++end;
  return end - at;
}

// Under WAY_TRUSTED_FOLDERS, ERROR_OPEN_FOLDER_ON_THE_WAY for a folder that others can
// change. At a volume's root only changes to what is there count: every user may make a
// folder at the root of a system drive, and what a path passes through there exists
// already.
DWORD checkOnTheWay(const HeldItem& folder, WayRule rule, FolderChange change) {
  if (rule != WAY_TRUSTED_FOLDERS || !othersCanChangeHeld(folder, change)) return ERROR_SUCCESS;
  return ERROR_OPEN_FOLDER_ON_THE_WAY;
}

// How many KeptFolderScopes live: while one does, the folders that held the files removed
// are kept (kept_folders.h).
int keptScopes = 0;

// Where the last component of the full path starts and its length; 0 when it has none.
int findLastComponent(const WCHAR* full, DWORD* last, DWORD* length) {
  const DWORD root = rootLength(full);
  if (root == 0) return 0;
  DWORD end = textLengthWide(full);
  while (end > root && full[end - 1] == L'\\') --end;
  DWORD start = end;
  while (start > root && full[start - 1] != L'\\') --start;
  if (start == end) return 0;
  *last = start;
  *length = end - start;
  return 1;
}

// Where a kept folder is, the way starts from the deepest one that lies on it: lent into
// `holder` (named in `holderName`), and the position after it in `full` is returned. 0
// when none is kept there. Only the rule the kept folders were reached by may use them.
DWORD startFromKeptFolder(const WCHAR* full, WayRule rule, HeldItem* holder, HeldName* holderName) {
  DWORD last = 0;
  DWORD length = 0;
  if (keptScopes == 0 || rule != WAY_TRUSTED_LINKS || !findLastComponent(full, &last, &length))
    return 0;
  const DWORD root = rootLength(full);
  for (DWORD end = last; end >= root; --end) {
    if (end != root && full[end - 1] != L'\\') continue;
    NameView name;
    if (findKeptFolder(full, end, holder, &name)) {
      copyName(name, holderName);
      return end;
    }
    if (end == root) break;
  }
  return 0;
}

// Lets go of the holder on the way: a lent one goes back to the table, one of its own is
// kept there (for the full path up to `end`) while a scope lives, or closed.
void leaveHolder(const WCHAR* full, DWORD end, HeldItem* holder, const HeldName& name, int* lent) {
  if (*lent) {
    holder->handle = NULL;
    *lent = 0;
  } else if (keptScopes > 0) {
    keepFolder(full, end, holder, viewOf(name));
  } else {
    holder->close();
  }
}

// Opens every folder of the full path up to (not including) its last component, by the
// rule, and gives where that component starts and its length, and the platform's name of
// the holder in `holderName`. Where `lent` is given and a scope lives, the way starts from
// a kept folder and the folders opened on it are kept: `lent` says whether the holder
// given is one of the table's (the caller must not close it).
DWORD openHolder(const WCHAR* full, WayRule rule, HeldItem* holder, HeldName* holderName,
                 DWORD* last, DWORD* lastLength, int* lent = NULL) {
  DWORD at = rootLength(full);
  if (at == 0) return ERROR_INVALID_NAME;
  int ownLent = 0;
  const DWORD kept = lent ? startFromKeptFolder(full, rule, holder, holderName) : 0;
  DWORD error = ERROR_SUCCESS;
  if (kept) {
    at = kept;
    ownLent = 1;
  } else {
    error = openRoot(full, at, FOLDER_ON_THE_WAY, holder, holderName);
    if (!error) error = checkOnTheWay(*holder, rule, CHANGE_EXISTING);
  }
  for (DWORD length = componentLength(full, at); !error; length = componentLength(full, at)) {
    DWORD next = at + length;
    while (full[next] == L'\\') ++next;
    if (!full[next]) {
      if (length == 0) error = ERROR_INVALID_NAME;  // the root itself
      *last = at;
      *lastLength = length;
      break;
    }
    HeldItem below;
    HeldName belowName;
    error = openComponent(*holder, viewOf(*holderName), full, at, length,
                          componentOpen(FOLDER_ON_THE_WAY, 1, rule != WAY_NO_LINKS), &below,
                          &belowName);
    if (!error) error = checkOnTheWay(below, rule, CHANGE_ANY);
    if (error) break;
    if (lent) {
      leaveHolder(full, at, holder, *holderName, &ownLent);
    } else {
      holder->close();
    }
    copyName(viewOf(belowName), holderName);
    holder->handle = below.handle;
    holder->attributes = below.attributes;
    holder->identity = below.identity;
    holder->volumeKnown = below.volumeKnown;
    below.handle = NULL;
    at = next;
  }
  if (lent) *lent = ownLent;
  if (error && ownLent) holder->handle = NULL;
  if (error) holder->close();
  return error;
}

// Opens the item at `path`, a file (`folder` 0) or a folder (1), every folder on the way
// by the rule; the item itself must not be a folder link.
DWORD openItemAt(const char* path, int folder, DWORD access, WayRule rule, HeldItem* item) {
  if (!handleCallsAvailable()) return ERROR_NO_HANDLE_CALLS;
  WCHAR full[MAX_PATH];
  DWORD error = fullWidePath(path, full);
  if (error) return error;
  const DWORD root = rootLength(full);
  HeldName name;
  if (root != 0 && !full[root]) {
    // A drive root itself: never removed, and no link.
    return folder ? openRoot(full, root, access, item, &name) : ERROR_ACCESS_DENIED;
  }
  HeldItem holder;
  HeldName holderName;
  DWORD last = 0;
  DWORD length = 0;
  int lent = 0;
  // A folder held open would not go: the kept ones it holds, and itself, are let go.
  if (folder && keptScopes > 0) closeKeptFoldersWithin(full);
  error = openHolder(full, rule, &holder, &holderName, &last, &length, &lent);
  if (error) return error;
  error = openComponent(holder, viewOf(holderName), full, last, length,
                        componentOpen(access, folder, 0), item, &name);
  leaveHolder(full, last, &holder, holderName, &lent);
  return error;
}

}  // namespace

void (*betweenTestAndUse)(const char* path) = NULL;

namespace {

// Opens the file of the full path, with the access and sharing asked, through the kept
// folder that holds it, if any; with a scope alive, the folder that held it is kept for the
// next.
DWORD openFileKeepingFolder(const WCHAR* full, DWORD access, ULONG share, HeldItem* item) {
  DWORD last = 0;
  DWORD length = 0;
  if (!findLastComponent(full, &last, &length)) return ERROR_INVALID_NAME;
  ComponentOpen how = componentOpen(access, 0, 0);
  how.share = share;
  HeldItem holder;
  HeldName name;
  NameView keptName;
  if (keptScopes > 0 && findKeptFolder(full, last, &holder, &keptName)) {
    const DWORD error = openComponent(holder, keptName, full, last, length, how, item, &name);
    holder.handle = NULL;  // lent: the kept folder stays open
    return error;
  }
  HeldName holderName;
  DWORD at = 0;
  int lent = 0;
  DWORD error = openHolder(full, WAY_TRUSTED_LINKS, &holder, &holderName, &at, &length, &lent);
  if (error) return error;
  error = openComponent(holder, viewOf(holderName), full, at, length, how, item, &name);
  leaveHolder(full, at, &holder, holderName, &lent);
  return error;
}

}  // namespace

KeptFolderScope::KeptFolderScope() {
  ++keptScopes;
}

KeptFolderScope::~KeptFolderScope() {
  if (--keptScopes == 0) releaseKeptFolders();
}

DWORD openListedItem(const HeldItem& parent, const ListedEntry* listed, int folder, DWORD access,
                     const char* path, HeldItem* item) {
  if (isLink(listed->attributes)) return ERROR_ITEM_IS_LINK;
  callHook(path);
  HeldName name;
  DWORD error = openHeld(parent.handle, listed->name.text, listed->name.length, access,
                         kindOption(folder) | OPTION_OPEN_LINK_ITSELF, item, &name);
  if (error) return error;
  HeldName above;
  if (!readHeldName(parent.handle, &above)) above.bytes = NAME_UNREAD;
  // Named by the platform as the entry of `parent`, it lies on its volume; otherwise its
  // volume is read (a query that costs much under Wine) and must be the same.
  if (namedAsEntry(viewOf(above), name, listed->name.text, listed->name.length)) {
    inheritVolume(item, parent);
  } else if (!onVolumeOf(item, parent)) {
    error = ERROR_ITEM_CHANGED;
  }
  if (isLink(item->attributes)) {
    error = ERROR_ITEM_IS_LINK;
  } else if (listed->id.QuadPart != 0 && !sameIndex(*listed, *item)) {
    error = ERROR_ITEM_CHANGED;
  }
  if (error) item->close();
  return error;
}

DWORD openHolderOf(const char* path, WayRule rule, HeldItem* holder, WCHAR* name,
                   DWORD* nameLength) {
  if (!handleCallsAvailable()) return ERROR_NO_HANDLE_CALLS;
  WCHAR full[MAX_PATH];
  DWORD error = fullWidePath(path, full);
  DWORD last = 0;
  HeldName holderName;
  if (!error) error = openHolder(full, rule, holder, &holderName, &last, nameLength);
  if (error) return error;
  for (DWORD i = 0; i < *nameLength; ++i) name[i] = full[last + i];
  return ERROR_SUCCESS;
}

DWORD openFolderAt(const char* path, DWORD access, HeldItem* folder, WayRule rule) {
  return openItemAt(path, 1, access, rule, folder);
}

DWORD openOrMakeFileIn(const HeldItem& folder, const WCHAR* name, DWORD length, DWORD access,
                       HeldItem* file) {
  return holdRelative(folder.handle, name, length, access,
                      OPTION_NON_DIRECTORY | OPTION_OPEN_LINK_ITSELF, CREATE_OPEN_IF,
                      FILE_SHARE_READ, file);
}

DWORD makeNewFileIn(const HeldItem& folder, const WCHAR* name, DWORD length, DWORD access,
                    HeldItem* file) {
  return holdRelative(folder.handle, name, length, access,
                      OPTION_NON_DIRECTORY | OPTION_OPEN_LINK_ITSELF, CREATE_NEW_ONLY,
                      FILE_SHARE_READ, file);
}

DWORD removeHeldFolder(const HeldItem& folder) {
  HeldItem again;
  const LONG status = openRelative(folder.handle, L"", 0, DELETE, OPTION_DIRECTORY, &again.handle);
  if (status != 0) {
    again.handle = NULL;
    return errorOfStatus(status);
  }
  return deleteHeldItem(&again);
}

DWORD removeFileAt(const char* path) {
  if (!handleCallsAvailable()) return DeleteFileA(path) ? ERROR_SUCCESS : GetLastError();
  WCHAR full[MAX_PATH];
  DWORD error = fullWidePath(path, full);
  HeldItem file;
  if (!error) error = openFileKeepingFolder(full, DELETE, SHARE_ALL, &file);
  return error ? error : deleteHeldItem(&file);
}

DWORD testFileRemoval(const char* path, HeldItem* file) {
  if (!handleCallsAvailable()) return ERROR_SUCCESS;
  WCHAR full[MAX_PATH];
  const DWORD error = fullWidePath(path, full);
  return error ? error : openFileKeepingFolder(full, DELETE, SHARE_ALL, file);
}

DWORD openFreeFileAt(const char* path, HeldItem* file) {
  if (!handleCallsAvailable()) return ERROR_NO_HANDLE_CALLS;
  WCHAR full[MAX_PATH];
  DWORD error = fullWidePath(path, full);
  if (!error)
    error =
        openFileKeepingFolder(full, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, file);
  if (error) return error;
  // A link is held as itself, which its deletion needs; the test of whether it is free is
  // the one of what it leads to.
  if (isLink(file->attributes)) error = ERROR_ITEM_IS_LINK;
  // The platform refuses to open a read-only file for writing; one that has opened it all
  // the same (Wine, for a user the file system lets write anywhere) answers as it should.
  if (file->attributes & FILE_ATTRIBUTE_READONLY) error = ERROR_ACCESS_DENIED;
  if (error) file->close();
  return error;
}

DWORD testFolderRemoval(const char* path, HeldItem* folder) {
  return openItemAt(path, 1, DELETE | FILE_LIST_DIRECTORY, WAY_TRUSTED_LINKS, folder);
}

DWORD removeFolderAt(const char* path) {
  if (!handleCallsAvailable()) return RemoveDirectoryA(path) ? ERROR_SUCCESS : GetLastError();
  HeldItem folder;
  const DWORD error = openItemAt(path, 1, DELETE, WAY_TRUSTED_LINKS, &folder);
  if (error) return error;
  // Kept by another spelling of its path, it would go only when that handle closed.
  if (keptScopes > 0) closeKeptFoldersOf(folder.identity);
  return deleteHeldItem(&folder);
}

DWORD checkFoldersOnTheWay(const char* path) {
  if (!handleCallsAvailable()) return ERROR_SUCCESS;  // no access lists before NT
  WCHAR full[MAX_PATH];
  DWORD error = fullWidePath(path, full);
  if (error) return error;
  HeldItem holder;
  HeldName holderName;
  DWORD last = 0;
  DWORD length = 0;
  return openHolder(full, WAY_TRUSTED_FOLDERS, &holder, &holderName, &last, &length);
}
