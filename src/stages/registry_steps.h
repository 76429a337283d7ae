// The steps the registry stage and its climb of empty parent keys share.
#ifndef DRAVELIX_STAGES_REGISTRY_STEPS_H
#define DRAVELIX_STAGES_REGISTRY_STEPS_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "../data/records.h"

// A registry path as the log writes it: the root's short name, a backslash and the path
// ("key\\value" for a value, as the data has it).
enum { REGISTRY_SUBJECT_SIZE = 16 + REGISTRY_ENTRY_TEXT_LIMIT };

// The subject of `path` below `root` into `subject` (REGISTRY_SUBJECT_SIZE bytes): a root
// the log has no name for is written as its number.
void registrySubject(uint32_t root, const char* path, char* subject);

// The predefined key whose handle value the data stores as `root`.
HKEY rootKey(uint32_t root);

// After the key `path` below `root` went, or was not there: its parent keys, from the
// nearest up, each removed when it holds nothing, up to one that holds something, a
// shared key, a link or the root. Nothing outside NT.
void climbParentKeys(uint32_t root, const char* path);

#endif
