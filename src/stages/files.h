// The file stage's own rules, open to the tests: how a failure is classed, whether a
// path may be written, and whether a file is in use.
#ifndef DRAVELIX_STAGES_FILES_H
#define DRAVELIX_STAGES_FILES_H

#include <windows.h>
#include <stdint.h>

#include "../base/action_log.h"
#include "../base/entries.h"

enum Writability {
  WRITABLE,      // the attributes were read and the file is not read-only
  DENIED,        // read-only, or reading the attributes was refused
  CHECK_FAILED,  // the attributes could not be read for another reason (a missing file)
};

// 1 for the failure codes that mean the path is refused rather than absent.
int isAccessDeniedError(DWORD code);
// 1 for the failure codes that mean another program holds the file open.
int isInUseError(DWORD code);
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
// The dry run's test, which changes nothing, not even for a moment: 1 when another program
// holds the file so that it could neither be written nor deleted now. A read-only file is
// opened for reading and deletion only (its attribute forbids writing), so a holder that
// shares reading and deletion but not writing goes unseen there.
int isFileHeld(const char* path);

// Puts the full path of a file entry into `path` (PATH_BUFFER_SIZE bytes). Returns 0,
// with `path` empty, when the path would not fit in 259 characters.
int composeFilePath(char* path, const FileEntry* entry);

enum SharedCountResult {
  SHARED_GOES,    // no product counts the file any more, and the user let it go
  SHARED_STAYS,   // other products still count it, or the user kept it
  SHARED_IN_USE,  // it would go, but it is in use: its count is left as it was
};

// Lowers the shared-file count of the file at `path` by one and says whether the file
// may go: not while other products still count it, and only after the user's Yes when
// none does. A count is never lowered to 0 for a file in use (`inUse`). Logs each step.
SharedCountResult applySharedFileCount(const char* path, int inUse);
// The dry run's form: reads the count, changes nothing and logs what the run would do.
SharedCountResult reportSharedFileCount(const char* path, int inUse);

// 1 when a file entry goes on to its removal: not while it is in use (`inUse`) and the
// data does not want it removed at restart, nor while its shared count keeps it. Logs why
// it stops. A dry run reads the shared count where the run lowers it.
int goesOnToRemoval(const char* path, const FileEntry* entry, int inUse);

// Deletes the file at `path`, or, when it is in use (`inUse`) and the data asks for it,
// schedules it for the next restart. A read-only one is deleted as the read-only decision
// of the run and, when needed, the user's answer say; fonts and components go without
// asking. Logs the outcome.
void deleteUnderReadOnlyPolicy(const char* path, uint8_t flags, int inUse);

// 1 when the folder of a directory entry is a link or protected, and so left alone: the
// reason is logged (skipped, or in a dry run would skip).
int folderLeftAlone(char* path);

// The dry run's lines for one entry: what the stage would do with it, changing nothing.
void reportDirectoryEntry(char* path);
void reportFileEntry(const char* path, const FileEntry* entry);

#endif
