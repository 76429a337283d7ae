// Path helpers shared by every folder-handling stage.
#ifndef DRAVELIX_FOLDERS_PATH_HELPERS_H
#define DRAVELIX_FOLDERS_PATH_HELPERS_H

#include <stddef.h>

// Appends a backslash unless the path is empty or already ends in one. Returns 0 and
// leaves the path unchanged when the buffer (size bytes) has no room for it.
int addTrailingBackslash(char* path, size_t size = 260);
// Removes one trailing backslash from a path longer than 3 bytes (a drive root keeps it).
void stripTrailingBackslash(char* path);

#endif
