// Bounded text helpers: every copy into a fixed buffer goes through these.
#ifndef DRAVELIX_RUN_BOUNDED_TEXT_H
#define DRAVELIX_RUN_BOUNDED_TEXT_H

#include <stddef.h>

// Copies source into destination (size bytes including the terminator). Returns 1
// when the whole text fit, 0 when it had to be cut (destination is then full and ended).
int copyText(char* destination, size_t size, const char* source);
// Appends source behind the text already in destination, with the same result.
int appendText(char* destination, size_t size, const char* source);
// Appends at most count bytes of source (stopping early at its terminator).
int appendTextPart(char* destination, size_t size, const char* source, size_t count);
size_t textLength(const char* text);

#endif
