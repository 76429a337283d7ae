#include "options.h"

#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"

namespace {

int isSwitchCharacter(char c) {
  return c == '-' || c == '/';
}

void selectOption(char letter) {
  if (letter == 'q') {
    runState.quiet = 1;
  } else if (letter == 'x') {
    runState.noExternal = 1;
    runState.quiet = 1;
  }
}

}  // namespace

void parseOptions(const char* tail) {
  if (!tail) return;
  const char* p = skipBlanks(tail);
  while (isSwitchCharacter(*p)) {
    char letter = p[1];
    if (letter == '\0') return;  // a switch character with nothing behind it
    selectOption(foldAscii(letter));
    p += 2;
    // The rest of the word is ignored; only a blank or another switch character
    // starts the next option. A tab is part of the word, not a separator.
    while (*p != '\0' && *p != ' ' && !isSwitchCharacter(*p)) ++p;
    p = skipBlanks(p);
  }
}

const char* commandTail(const char* commandLine) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine);
  bool quoted = false;
  while (*p > ' ' || (*p != '\0' && quoted)) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  while (*p != '\0' && *p <= ' ') ++p;
  return reinterpret_cast<const char*>(p);
}
