// Taking a font out of the platform before its file is deleted.
#ifndef DRAVELIX_STAGES_FONTS_H
#define DRAVELIX_STAGES_FONTS_H

#include <stdint.h>

// Holds a full name, the registration suffix and the terminator.
enum { FONT_NAME_BUFFER_SIZE = 520 };

// Puts the font's full name from its naming table (the last Macintosh full-name record)
// into buffer (FONT_NAME_BUFFER_SIZE bytes). The name is empty when the file cannot be
// read as a font, when a part of its table lies past the end of the file, or when the
// name would not fit with the registration suffix.
void readFontFullName(const char* path, char* buffer);

// Removes the font from the font table and its registration value from the platform's
// Fonts key, then tells every top-level window that the fonts changed. Returns 1, and logs
// it, when the registration value went.
int removeFont(const char* path);
// 1 when the platform's Fonts key holds this font file's registration (the dry run's
// test: it reads and changes nothing).
int fontRegistered(const char* path);

#endif
