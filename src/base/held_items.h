// Files and folders reached and removed by handle. A path is opened one folder at a time,
// each relative to the handle of the one above it and without following a link; a link
// on the way is followed only where no one but the administrators could have put it. What
// is then tested and removed is the very item held open: nobody can swap a folder for a
// link between the test and the removal. Every stage removes through here.
#ifndef DRAVELIX_BASE_HELD_ITEMS_H
#define DRAVELIX_BASE_HELD_ITEMS_H

#include <windows.h>
#include <stdint.h>

#include "file_identity.h"

// The outcomes of this module's own, beside the platform's error codes (the application
// bit is set, so no platform code is one of them).
enum : DWORD {
  ERROR_ITEM_IS_LINK = 0x20000001,            // the item itself is a link: never removed or entered
  ERROR_LINK_IN_OPEN_FOLDER = 0x20000002,     // a link on the way, in a folder others can change
  ERROR_ITEM_CHANGED = 0x20000003,            // not the item that was found: swapped meanwhile
  ERROR_NO_HANDLE_CALLS = 0x20000004,         // a platform without the handle-relative calls
  ERROR_OPEN_FOLDER_ON_THE_WAY = 0x20000005,  // a folder on the way others can change
};

// 1 for the outcomes of this module's own: the item was refused, not tried.
inline int isRefusal(DWORD error) {
  return error >= ERROR_ITEM_IS_LINK && error <= ERROR_OPEN_FOLDER_ON_THE_WAY;
}

// An item held open, with what its handle says of it.
struct HeldItem {
  HANDLE handle;
  DWORD attributes;
  FolderIdentity identity;  // its volume only when volumeKnown
  int volumeKnown;
  HeldItem() : handle(NULL), attributes(0), identity(), volumeKnown(0) {}
  ~HeldItem() { close(); }
  HeldItem(const HeldItem&) = delete;
  HeldItem& operator=(const HeldItem&) = delete;
  void close();
  bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// A name as the platform keeps it: UTF-16, not terminated.
struct WideName {
  const WCHAR* text;
  DWORD length;  // in characters
};

// An entry of a folder as its listing gives it.
struct ListedEntry {
  WideName name;
  WideName shortName;  // the short (8.3) name; length 0 where the item has none
  DWORD attributes;
  LARGE_INTEGER id;  // the file's index; 0 where the file system gives none
};

// A listing of a held folder, in blocks of LISTING_SIZE bytes had from the heap.
struct FolderListing {
  HANDLE folder;
  char* block;
  DWORD at;      // the offset of the next entry in the block, or NO_ENTRY
  DWORD filled;  // how much of the block the last query filled
  int fresh;     // the next query starts from the first entry
  int ended;
  FolderListing() : folder(NULL), block(NULL), at(0), filled(0), fresh(1), ended(0) {}
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
};

// 1 when this platform has the handle-relative calls (every NT does).
int handleCallsAvailable();

// Lists `folder` (held with FILE_LIST_DIRECTORY) from its first entry; 0 when the block
// cannot be had.
int startListing(FolderListing* listing, HANDLE folder);
// The next entry, "." and ".." left out; 0 at the end or when the listing fails.
int nextListedEntry(FolderListing* listing, ListedEntry* entry);
// Lists the folder again from its first entry.
void restartListing(FolderListing* listing);

// Opens the entry of the held folder `parent` that its listing gave (`listed`), never
// following a link. The item must be a folder when `folder` is 1 and a file when
// 0, the one the listing gave (the same index), on the same volume as `parent`, and no
// link; ERROR_ITEM_IS_LINK or ERROR_ITEM_CHANGED otherwise, with nothing held. `path` names
// it for the test hook. Access: what is asked, with reading its attributes.
DWORD openListedItem(const HeldItem& parent, const ListedEntry* listed, int folder, DWORD access,
                     const char* path, HeldItem* item);

// Which links the way to an item may take, and which folders it may pass.
enum WayRule {
  WAY_TRUSTED_LINKS,    // a link where only the administrators could have put it (elevated)
  WAY_NO_LINKS,         // no link at all
  WAY_TRUSTED_FOLDERS,  // only through folders that only the administrators can change
};

// Opens the folder at `path` (a full path or one relative to the current folder), every
// folder of it relative to the one above: a link on the way is followed by `rule`; by
// default only when the run is not elevated, or the folder that holds it is one only the
// administrators can change (ERROR_LINK_IN_OPEN_FOLDER otherwise). The folder itself must
// not be a link (ERROR_ITEM_IS_LINK). `access` as for openListedItem.
DWORD openFolderAt(const char* path, DWORD access, HeldItem* folder,
                   WayRule rule = WAY_TRUSTED_LINKS);

// Opens the folder that holds the item at `path`, every folder on the way by the rule,
// and gives the item's name in `name` (MAX_PATH characters). The name is not looked up.
DWORD openHolderOf(const char* path, WayRule rule, HeldItem* holder, WCHAR* name,
                   DWORD* nameLength);

// Opens the file `name` of the held folder, or makes it when it is not there, never
// following a link, sharing reading only. `access` as for openListedItem.
DWORD openOrMakeFileIn(const HeldItem& folder, const WCHAR* name, DWORD length, DWORD access,
                       HeldItem* file);
// The same, but only a file made new: ERROR_FILE_EXISTS when the name is taken.
DWORD makeNewFileIn(const HeldItem& folder, const WCHAR* name, DWORD length, DWORD access,
                    HeldItem* file);

// Deletes the held item (a file, or an empty folder), which goes when its last handle is
// closed: the handle is closed here. 0 when done, or the platform's error: ERROR_ACCESS_DENIED
// for a read-only file, ERROR_DIR_NOT_EMPTY for a folder that holds something.
DWORD deleteHeldItem(HeldItem* item);

// Deletes the file at `path` (a link to a file as the link itself), never a folder.
// 0 when done; otherwise the platform's error or one of this module's own.
DWORD removeFileAt(const char* path);
// Opens the file at `path` as removeFileAt does, into `file`, and deletes nothing: 0 when
// removeFileAt's open would succeed now, its error otherwise (ERROR_SHARING_VIOLATION for
// a file in use). Before NT, which has no such open, 0 with `file` empty.
DWORD testFileRemoval(const char* path, HeldItem* file);
// Opens the file at `path` as the file stage's lock test opens it (reading and writing,
// sharing reading only) and for its deletion, by handle as removeFileAt reaches it, never
// following a link: 0 when it is held so, free now, and deleteHeldItem can delete it.
// Otherwise nothing is held: the platform's error (ERROR_SHARING_VIOLATION for a file in
// use, ERROR_ACCESS_DENIED for a read-only one), ERROR_ITEM_IS_LINK for a file that is a
// link, one of this module's refusals, or ERROR_NO_HANDLE_CALLS before NT.
DWORD openFreeFileAt(const char* path, HeldItem* file);
// Opens the folder at `path` as removeFolderAt does, able to list it too, into `folder`,
// and removes nothing. Before NT, ERROR_NO_HANDLE_CALLS.
DWORD testFolderRemoval(const char* path, HeldItem* folder);
// Removes the empty folder at `path`, never a link. 0 when done, as removeFileAt. Lets go
// of the folders kept by a KeptFolderScope first.
DWORD removeFolderAt(const char* path);

// While one lives, every folder opened on the way to an item (by the rule that follows
// only trusted links) is kept open, and a later way starts from the deepest kept folder
// on it instead of from the drive: a stage reaches each folder of a product once, from
// the one above, whatever the order in which its data lists the files. What it keeps is
// what was tested, so a folder swapped meanwhile changes nothing. A folder's removal lets
// go of the kept folders within it, and of one kept under another spelling of its path,
// first (a folder held open would not go); the rest are let go when the last scope ends.
struct KeptFolderScope {
  KeptFolderScope();
  ~KeptFolderScope();
  KeptFolderScope(const KeptFolderScope&) = delete;
  KeptFolderScope& operator=(const KeptFolderScope&) = delete;
};

// What a path left to the platform by its text (deletion at the next restart) needs: 0
// when every folder on the way to `path`, its drive's root included, is one that only the
// administrators can change, and the way holds no link that could not be followed.
// ERROR_OPEN_FOLDER_ON_THE_WAY, a refusal of openFolderAt's or the platform's error
// otherwise. At the root, only a right to change what is there counts.
DWORD checkFoldersOnTheWay(const char* path);

// Test hook: called with an item's path between each test of it and its use (its listing
// and its opening, the opening and the test by handle), so that a test can swap the item
// for a link, take it away or put another in its place just there. Null in a run.
extern void (*betweenTestAndUse)(const char* path);

// Removes the held folder, when it is empty, through a handle of its own opened for
// deletion; it goes when the handles to it are closed. 0 when done, or the platform's error
// (ERROR_DIR_NOT_EMPTY for a folder that holds something).
DWORD removeHeldFolder(const HeldItem& folder);

// 1 when the two characters are the same letter in either case, or the same character.
int sameWideLetter(WCHAR a, WCHAR b);
// 1 when the first `length` characters of the two texts are so.
int sameWideText(const WCHAR* a, const WCHAR* b, DWORD length);
DWORD textLengthWide(const WCHAR* text);

// The platform's error for a status of its own calls.
DWORD errorOfStatus(LONG status);

#endif
