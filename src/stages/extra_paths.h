// The extra-path stage's pieces that its tests call directly: how the walk matches a
// listed name against the entry's pattern, and how it spells that name in the code page.
#ifndef DRAVELIX_STAGES_EXTRA_PATHS_H
#define DRAVELIX_STAGES_EXTRA_PATHS_H

#include "../base/held_items.h"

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
