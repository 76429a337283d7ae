// Which folder a path reaches, whatever way it is written: the identity the file system
// gives the folder itself, and whether a folder is a link to another place.
#ifndef DRAVELIX_FOLDERS_FOLDER_IDENTITY_H
#define DRAVELIX_FOLDERS_FOLDER_IDENTITY_H

#include <windows.h>

#include "../base/file_identity.h"

// Reads the identity of what `path` reaches, following a link to its target. Returns 0
// when the platform cannot open it or gives no index (some file systems give 0 for every
// file): the caller then has only the path's text to judge by.
int readFolderIdentity(const char* path, FolderIdentity* identity);

// The index alone of what `path` reaches (`volume` left 0 when the platform does not give
// it with the index), following a link unless `ownEntry`, with its attributes when asked.
// Much cheaper than the whole identity where the volume's serial number takes a query of
// its own (under Wine, a fiftieth of the time): the tests compare indexes first and read
// the whole identity only for a folder whose index is a protected folder's.
int readFolderIndex(const char* path, int ownEntry, FolderIdentity* index, DWORD* attributes);

int sameIndex(const FolderIdentity& a, const FolderIdentity& b);

// 1 when the folder `path` names is itself a link (a reparse point: a junction, a folder
// symbolic link, a mount point). A link higher up the path does not count: that is how the
// machine has placed its folders. 0 when it is not, or when its attributes cannot be read.
int isFolderLink(const char* path);

#endif
