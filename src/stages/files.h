// The file stage's own rules, open to the tests: how a failure is classed, whether a
// path may be written, and whether a file is in use.
#ifndef DRAVELIX_STAGES_FILES_H
#define DRAVELIX_STAGES_FILES_H

#include <windows.h>
#include <stdint.h>

#include "../base/entries.h"

enum Writability {
  WRITABLE,      // the attributes were read and the file is not read-only
  DENIED,        // read-only, or reading the attributes was refused
  CHECK_FAILED,  // the attributes could not be read for another reason (a missing file)
};

// 1 for the failure codes that mean the path is refused rather than absent.
int isAccessDeniedError(DWORD code);
Writability checkWritability(const char* path);
// Sets or clears only the read-only attribute; a failure is left to the caller's next check.
void setReadOnly(const char* path, int readOnly);
// Test hook: while non-zero, setReadOnly changes nothing, as on a file whose attributes the
// platform refuses to change (which a test cannot arrange for a process that may change
// every file it can see).
extern int readOnlyChangesRefused;
// 1 when the file exists and cannot be opened for reading and writing. A read-only file
// is tested with its attribute cleared for the moment, and has it back afterwards.
int isFileLocked(const char* path);

// Puts the full path of a file entry into `path` (PATH_BUFFER_SIZE bytes). Returns 0,
// with `path` empty, when the path would not fit in 259 characters.
int composeFilePath(char* path, const FileEntry* entry);

// The shared-file count of the file at `path`, lowered by one. Returns the go-ahead
// for its deletion: withdrawn while other products still count it, and put to the user
// as a question when none does. `goAhead` is 0 for a file in use.
int applySharedFileCount(const char* path, int goAhead);

// Deletes the file at `path`; a read-only one is deleted as the read-only decision of
// the run and, when needed, the user's answer say. Fonts and components go without asking.
void deleteUnderReadOnlyPolicy(const char* path, uint8_t flags);

#endif
