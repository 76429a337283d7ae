#include "options.h"

#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/memory.h"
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

// The log path's buffer, had when an option first asks for a log. Without it there is no
// log; the run goes on.
int haveLogPathBuffer() {
  return runState.logPath || allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.logPath);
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
  const size_t length = static_cast<size_t>(p - start);
  if (haveLogPathBuffer()) {
    runState.logPath[0] = '\0';
    if (length < PATH_BUFFER_SIZE)
      appendTextPart(runState.logPath, PATH_BUFFER_SIZE, start, length);
  }
  if (quoted && *p == '"') ++p;
  return p;
}

// The dry run's own log when "/L=" names none: beside the program, under its name with
// ".log" in place of its extension. Left empty when that path does not fit.
void setDefaultLogPath() {
  if (!haveLogPathBuffer()) return;
  char* path = runState.logPath;
  if (!runState.exePath || !copyText(path, PATH_BUFFER_SIZE, runState.exePath)) {
    path[0] = '\0';
    return;
  }
  char* name = lastBackslash(path);
  char* dot = NULL;
  for (char* p = name ? name : path; *p; ++p) {
    if (*p == '.') dot = p;
  }
  if (dot) *dot = '\0';
  if (!appendText(path, PATH_BUFFER_SIZE, ".log")) path[0] = '\0';
}

}  // namespace

void parseOptions(const char* tail) {
  if (!tail) return;
  const char* p = skipBlanks(tail);
  // A "/L=" whose path cannot be used gives no log, also in a dry run: the run does not
  // write where it was not asked to.
  bool logNamed = false;
  while (isSwitchCharacter(*p)) {
    char letter = p[1];
    if (letter == '\0') break;  // a switch character with nothing behind it
    if (foldAscii(letter) == 'l' && p[2] == '=') {
      p = readLogPath(p + 3);
      logNamed = true;
    } else {
      selectOption(foldAscii(letter));
      p += 2;
    }
    // The rest of the word is ignored; only a blank or another switch character
    // starts the next option. A tab is part of the word, not a separator.
    while (*p != '\0' && *p != ' ' && !isSwitchCharacter(*p)) ++p;
    p = skipBlanks(p);
  }
  if (runState.dryRun && !logNamed) setDefaultLogPath();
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
