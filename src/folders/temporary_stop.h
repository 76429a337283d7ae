// The process's temporary folder, where every climb of the run stops. The protected
// folders leave it out on purpose: the data may name what a product put there, and an
// extra path may walk below it. The folder itself never goes, not even when it is empty:
// other programs write into it without making it first.
#ifndef DRAVELIX_FOLDERS_TEMPORARY_STOP_H
#define DRAVELIX_FOLDERS_TEMPORARY_STOP_H

#include "../base/file_identity.h"
#include "../base/run_state.h"

// The platform may name the folder in its short (8.3) form while the climbs hold long
// paths, or the other way round: the folder is known by both forms and by its identity.
struct TemporaryStop {
  char path[PATH_BUFFER_SIZE];      // as the platform names it, no trailing backslash; "" unknown
  char longPath[PATH_BUFFER_SIZE];  // its long form; "" when the platform gives none
  FolderIdentity identity;
  int identityKnown;
};

// Reads the temporary folder's two forms and its identity. A folder the platform does not
// name, or that cannot be opened, is known by what could be read.
void findTemporaryStop(TemporaryStop* stop);

// 1 when `path` is the temporary folder: written as one of its two forms (ASCII letters
// folded), or reaching the folder itself. A link's own entry is never the folder: the
// identity is read without following a link at the end of `path`.
int isTemporaryFolderPath(const TemporaryStop* stop, const char* path);

// 1 when the folder held open, known by this identity (its volume only when
// `volumeKnown`), or written as `path`, is the temporary folder. A folder whose index is
// the temporary folder's and whose volume is not known counts as the temporary folder.
int isTemporaryFolderHeld(const TemporaryStop* stop, const char* path,
                          const FolderIdentity& identity, int volumeKnown);

#endif
