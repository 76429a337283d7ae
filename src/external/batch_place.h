// The batch file's place, shared by the two files of the self-deletion: the folder that
// holds the batch (batch_folder.cpp) and the batch that it holds (self_delete.cpp).
#ifndef DRAVELIX_EXTERNAL_BATCH_PLACE_H
#define DRAVELIX_EXTERNAL_BATCH_PLACE_H

#include <windows.h>
#include <stddef.h>

// Where the batch file is written: "<temp>\delme<n>", a folder the run makes new, and
// "delme<n>.bat" in it.
struct BatchPlace {
  char folder[MAX_PATH];  // without a trailing backslash
  int number;             // n, from 1 to 998
  HANDLE pin;             // the folder held open, so that it cannot be renamed or replaced
  HANDLE file;            // the new, empty batch file, open for writing
};

enum BatchPlaceResult {
  PLACE_NOT_MADE,         // the platform's error is the last error
  PLACE_MADE,             // the folder is made and pinned, its batch file open
  PLACE_NO_ACCESS_LISTS,  // no temporary folder the run may use is on such a volume
};

// Makes the first folder "<temp>\delme<n>" that does not exist yet (n from 1 to 998), with
// an access list that lets only SYSTEM, the Administrators and, when the process is not
// elevated, its own user in (none before NT), and creates its batch file new. On NT the
// folder must be on a volume that keeps access lists: when the process's temporary folder
// is not, an elevated run takes "<Windows folder>\Temp" on the same terms, an unelevated
// one none. Anything but PLACE_MADE leaves nothing made and nothing open.
BatchPlaceResult makeBatchPlace(BatchPlace* place);

// Closes what the place holds open; with `remove`, deletes the batch file and the folder.
void releaseBatchPlace(BatchPlace* place, int remove);

// The pattern with its one "%d" replaced by the number, in `out` (size bytes); 0 when it
// does not fit.
int formatNumbered(char* out, size_t size, const char* pattern, int number);

#endif
