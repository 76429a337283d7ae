// The folders a stage keeps open while it removes files: each held by the handle it was
// tested with, found again by the full path that reached it, with the platform's name of
// it. A product's files, in whatever order its data lists them, reach each folder's way
// once. The table and its texts live in heap blocks that grow as folders are kept; a folder
// that finds no room is not kept, and its next file opens the way again.
#ifndef DRAVELIX_BASE_KEPT_FOLDERS_H
#define DRAVELIX_BASE_KEPT_FOLDERS_H

#include <windows.h>
#include <stdint.h>

#include "held_items.h"
#include "native_files.h"

// The folder kept for the full path `path` (its first `length` characters, up to and
// including the backslash before a file's name): lent into `folder` (whose handle the
// caller must not close; set it to NULL after use) with its name in `name`. 0 when none is.
int findKeptFolder(const WCHAR* path, DWORD length, HeldItem* folder, NameView* name);
// Keeps the held folder for `path` (as above), named `name` by the platform: the handle is
// the table's from then on, and `folder` is left empty. Without room it is closed.
void keepFolder(const WCHAR* path, DWORD length, HeldItem* folder, const NameView& name);
// Closes the kept folder at the full path `folder` and every one inside it, which a removal
// of that folder needs; the others stay.
void closeKeptFoldersWithin(const WCHAR* folder);
// Closes every kept folder with the index of `identity`: the folder a removal has opened,
// which a path spelt otherwise (a short name) may have kept too.
void closeKeptFoldersOf(const FolderIdentity& identity);
// Closes every kept folder; the blocks stay for the next.
void closeKeptFolders();
// Closes every kept folder and releases the blocks.
void releaseKeptFolders();

#endif
