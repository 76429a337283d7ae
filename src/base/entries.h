// In-memory entries of the uninstall data. Each entry is one allocation: the fixed
// fields followed by its NUL-terminated texts, which the text fields point into.
#ifndef DRAVELIX_BASE_ENTRIES_H
#define DRAVELIX_BASE_ENTRIES_H

#include <stdint.h>

struct FileEntry {
  char* directory;
  char* name;  // empty: the entry stands for the directory itself
  uint8_t flags;
};

struct ShortcutEntry {
  uint32_t levels;
  char* folder;
  char* secondFolder;
  char* fileName;
};

struct RegistryEntry {
  uint32_t root;  // predefined root key, stored as its handle value
  char* path;
};

// Settings block as read from the data: flags, commandOffset, pageOffset, texts.
// Read it only through the accessors in settings.h, which treat a short block as zeros.
typedef uint8_t Settings;

// The extra-path list: NUL-ended texts followed by one more NUL.
typedef char ExtraPathList;

// The message table: texts in index order, ended by a null entry.
typedef char* MessageTable;

#endif
