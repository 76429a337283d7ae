// The file stage's own rules, open to the tests: how a failure is classed, whether a
// path may be written, and whether a file is in use.
#ifndef DRAVELIX_STAGES_FILES_H
#define DRAVELIX_STAGES_FILES_H

#include <windows.h>
#include <stdint.h>

#include "../base/action_log.h"
#include "../base/file_ops.h"
#include "../base/entries.h"

// The in-use test's two forms, and its hook for tests, live with the effects.
#include "../effects/effects_seams.h"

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

// 1 when a file entry goes on to its removal: not while it is in use (`inUse`) and the
// data does not want it removed at restart, nor while its shared count keeps it. Logs why
// it stops.
int goesOnToRemoval(const char* path, const FileEntry* entry, int inUse);

// Deletes the file at `path`, or, when it is in use (`inUse`) and the data asks for it,
// schedules it for the next restart. A read-only one is deleted as the read-only decision
// of the run and, when needed, the user's answer say; fonts and components go without
// asking. Logs the outcome.
void deleteUnderReadOnlyPolicy(const char* path, uint8_t flags, int inUse);

// 1 when the folder of a directory entry is a link or protected, and so left alone: the
// reason is logged (skipped, or in a dry run would skip).
int folderLeftAlone(char* path);

#endif
