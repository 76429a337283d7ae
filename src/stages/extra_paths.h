// The walk of the extra-path stage through the process's current folder.
#ifndef DRAVELIX_STAGES_EXTRA_PATHS_H
#define DRAVELIX_STAGES_EXTRA_PATHS_H

#include "../base/held_items.h"

// Deletes the files matching `pattern` in the current folder and in every unprotected
// folder below it, then removes the folders of that tree left empty. Protected folders
// are entered only to be tested and left untouched with all below them; links to folders
// are never entered nor removed. Each listed item is reached by its own name through
// the handle of the folder that listed it, so a name the code page cannot spell (or spells
// as a best-fit separator or wildcard) reaches that item and nothing else. The walk goes back up by full paths, so its depth is bounded by
// the 259 characters of a path. Ends in the parent of the folder it started in, whatever
// happened inside. Every file and folder it meets has its line in the action log; a dry
// run walks the same way and removes nothing.
void deleteMatchingTree(const char* pattern);

// Makes the parent of the current folder current and removes the folder just left
// (only an empty one goes; none in a dry run). When the current folder's path cannot be
// read, only the step to the parent is made.
void leaveAndRemoveFolder();

// 1 when the long name matches the walk's pattern: '*' stands for any run of characters,
// '?' for one, letters match in either case, and a pattern that ends in a dot ("*.")
// matches only names without a dot. The caller gives "*.*" as "*": every name, with a dot
// or without. An empty pattern matches nothing; short names are never looked at, so
// "*.htm" does not take "index.html" as the platform's search would.
int matchesPattern(const WideName& name, const WCHAR* pattern);

// A listed item's name in the code page, in `text` (PATH_BUFFER_SIZE bytes): the name where
// the code page spells it exactly, else the item's short name where that is spelt; else,
// with `exact` 0, the name with "?" for each character the code page cannot spell, which
// may name the item in the log but never as a path. 0 when it would not fit.
int spellListedName(const ListedEntry& entry, char* text, int* exact);

#endif
