// Folder macros: tokens such as "#AppData#" inside the data's paths, replaced by the
// folders of the machine the program runs on.
#ifndef DRAVELIX_FOLDERS_FOLDER_MACROS_H
#define DRAVELIX_FOLDERS_FOLDER_MACROS_H

#include <stddef.h>

// The expansion is built in a work area of this size, taken and given back per call.
enum { MACRO_WORK_AREA_SIZE = 65500 };

// Expands every folder macro of `source` and returns the length of the whole expansion,
// whether or not it fits. With a destination and a capacity above 0, the destination
// receives the expansion, cut to capacity - 1 characters and always terminated; without
// a destination the call only measures.
//
// An expansion that would not fit the work area is refused as a whole: the result is
// MACRO_WORK_AREA_SIZE, a length no caller's buffer can hold, and the destination gets
// the empty text, so that no cut expansion is ever taken for a path. When the work area
// cannot be had, the source is copied unexpanded and its length returned.
int expandFolderMacros(char* destination, const char* source, int capacity);

// Replaces `token` (one token, both '#' included, ending right after the closing '#') in
// place by its folder without a trailing backslash (a drive root keeps it), by the empty
// text when it names no macro, or leaves it as it is when neither the folder's source
// nor its fallback gives a folder. `size` is the room at `token`, in bytes.
// Returns 1 when done, 0 when the folder would not fit `size` (the token is unchanged).
int resolveFolderMacro(char* token, size_t size);

// The first token of `source` that names no macro, as expandFolderMacros pairs the '#'s,
// for a log line: "unknown macro #Name#" in `reason` (`size` bytes, a long token cut and
// ended with "..."). Returns 0, and writes nothing, when every token names a macro. Such a
// token expands to nothing, which can make a path relative to the drive root or leave an
// empty component in it: a path or command with one is not used.
int findUnknownMacro(const char* source, char* reason, size_t size);

#endif
