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
  } else if (letter == 'n') {
    runState.dryRun = 1;
    runState.quiet = 1;
  }
}

// The log path of "/L=": in double quotes up to the closing one (the path may hold
// blanks), otherwise up to the next blank; a '-' or '/' inside it starts no option.
// Returns where the option ends. A path that does not fit gives no log at all: cut, it
// would name another file.
const char* readLogPath(const char* p) {
  const bool quoted = *p == '"';
  if (quoted) ++p;
  const char* start = p;
  while (*p != '\0' && (quoted ? *p != '"' : *p != ' ')) ++p;
  runState.logPath[0] = '\0';
  const size_t length = static_cast<size_t>(p - start);
  if (length < PATH_BUFFER_SIZE) appendTextPart(runState.logPath, PATH_BUFFER_SIZE, start, length);
  if (quoted && *p == '"') ++p;
  return p;
}

}  // namespace

void parseOptions(const char* tail) {
  if (!tail) return;
  const char* p = skipBlanks(tail);
  while (isSwitchCharacter(*p)) {
    char letter = p[1];
    if (letter == '\0') return;  // a switch character with nothing behind it
    if (foldAscii(letter) == 'l' && p[2] == '=') {
      p = readLogPath(p + 3);
    } else {
      selectOption(foldAscii(letter));
      p += 2;
    }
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
