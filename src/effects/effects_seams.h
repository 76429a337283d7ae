// The effects' inner tests, open to the test suite: the two forms of the in-use test, the
// hook that refuses attribute changes.
#ifndef DRAVELIX_EFFECTS_EFFECTS_SEAMS_H
#define DRAVELIX_EFFECTS_EFFECTS_SEAMS_H

#include <windows.h>

// 1 when the file exists and cannot be opened for reading and writing. A read-only file
// is tested with its attribute cleared for the moment, and has it back afterwards.
int isFileLocked(const char* path);
// The dry run's test, which changes nothing, not even for a moment: the run's own answer
// for a writable file. A read-only file is opened for reading and deletion only (its
// attribute forbids writing), so a holder that shares deletion but not writing goes
// unseen there.
int isFileHeld(const char* path);
// Test hook: while non-zero, the read-only attribute is never changed, as on a file whose
// attributes the platform refuses to change (which a test cannot arrange for a process
// that may change every file it can see).
extern int readOnlyChangesRefused;

#endif
