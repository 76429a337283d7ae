// Loading the uninstall data from the program's own file into RunState.
#ifndef DRAVELIX_DATA_LOADER_H
#define DRAVELIX_DATA_LOADER_H

#include <stdint.h>

#include "../base/entries.h"
#include "records.h"
#include "stream_reader.h"

// Error codes of loading; 7 and 8 double as the message indices that report them.
enum LoadError : int {
  LOAD_OK = 0,
  LOAD_NOT_OPENED = -1,  // the file could not be opened: nothing is shown
  LOAD_OUT_OF_MEMORY = 7,
  LOAD_UNREADABLE = 8,
};

// The data offset held by the program's locator (0: the program holds no data).
uint32_t locatorDataOffset();

// Reads the stream that starts at dataOffset in the file at path into RunState.
// Returns a LoadError; the file is closed on return. Lists may be partly filled on error.
int readUninstallData(const char* path, uint32_t dataOffset);

// Releases every entry, the entry arrays, the extra paths, the settings and the
// message table; every pointer becomes null and every count 0.
void freeUninstallData();

// Record handlers, each reading the body that the reader stands at (reads past the
// body fail). They return LOAD_OK, LOAD_OUT_OF_MEMORY or LOAD_UNREADABLE.
int readMessageTable(StreamReader* reader);
int readFileEntries(StreamReader* reader);
int readShortcutEntries(StreamReader* reader);
int readRegistryEntries(StreamReader* reader);
// Reads a whole body of length bytes into a new block (with two NUL bytes behind it that
// are not counted). A body whose header has bit 0 of its flags set is refused.
int readRecordBody(StreamReader* reader, uint8_t flags, uint32_t length, uint8_t** body);
// Joins a body of length bytes (at least 1) to the extra-path list; takes the block.
int appendExtraPaths(uint8_t** body, uint32_t length);

#endif
