/*
 * The copying helpers all end in appendTextPart, which finds the end of the text already there and
 * leaves any buffer of at least one byte terminated, even after a cut.
 */
#include "bounded_text.h"

size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

const char* skipBlanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

int appendTextPart(char* destination, size_t size, const char* source, size_t count) {
  if (size == 0) return 0;
  size_t used = 0;
  while (used < size && destination[used]) ++used;
  if (used == size) {  // not terminated: end it inside the buffer
    destination[size - 1] = '\0';
    return 0;
  }
  size_t i = 0;
  while (i < count && source[i]) {
    // One byte stays back for the terminator: with size 4 and "ab" present, appending "cd" stores
    // only "c" and returns 0.
    if (used + 1 >= size) {
      destination[used] = '\0';
      return 0;
    }
    destination[used++] = source[i++];
  }
  destination[used] = '\0';
  return 1;
}

int appendText(char* destination, size_t size, const char* source) {
  return appendTextPart(destination, size, source, static_cast<size_t>(-1));
}

int copyText(char* destination, size_t size, const char* source) {
  if (size == 0) return 0;
  destination[0] = '\0';
  return appendText(destination, size, source);
}
