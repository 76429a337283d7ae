// Bounded text helpers: every copy into a fixed buffer goes through these.
// Also the one scan for blanks that the command texts share.
#ifndef DRAVELIX_BASE_BOUNDED_TEXT_H
#define DRAVELIX_BASE_BOUNDED_TEXT_H

#include <stddef.h>

// Copies source into destination (size bytes including the terminator). Returns 1
// when the whole text fit, 0 when it had to be cut (destination is then full and ended).
int copyText(char* destination, size_t size, const char* source);
// Appends source behind the text already in destination, with the same result.
int appendText(char* destination, size_t size, const char* source);
// Appends at most count bytes of source (stopping early at its terminator).
int appendTextPart(char* destination, size_t size, const char* source, size_t count);
size_t textLength(const char* text);
// 1 when a platform call that answered `length` (the characters written, or the room it
// needs when that is more) filled a buffer of `size` characters with a whole text: 0 is
// its failure, `size` or more a text that did not fit.
inline int fitsWhole(unsigned long length, unsigned long size) {
  return length != 0 && length < size;
}
// The first byte of text that is not a blank (the space character alone; a tab is not).
const char* skipBlanks(const char* text);
inline char* skipBlanks(char* text) {
  return text + (skipBlanks(static_cast<const char*>(text)) - text);
}

#endif
