#include "options.h"

#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/exact_names.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"

namespace {

// The options read the same in the code page's text and in the platform's wide form.
unsigned codeOf(char c) {
  return static_cast<unsigned char>(c);
}
unsigned codeOf(WCHAR c) {
  return c;
}

// An ASCII capital in small; every other character as it is.
unsigned smallLetter(unsigned c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

template <typename Char>
int isSwitchCharacter(Char c) {
  return c == '-' || c == '/';
}

// A blank, a tab or a line break: white space ends a word of the command line.
template <typename Char>
int isWhiteSpace(Char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

template <typename Char>
const Char* skipSpaces(const Char* p) {
  while (isWhiteSpace(*p)) ++p;
  return p;
}

// A text of the command line: where it starts and its length in characters.
template <typename Char>
struct TextPart {
  const Char* start;
  size_t length;
};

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

// The log path of "/L=" at `p`: in double quotes up to the closing one (the path may hold
// blanks), otherwise up to the next white space, so that "/L=x.log<tab>/N" still asks
// for a dry run; a '-' or '/' inside it starts no option.
// Returns where the option ends.
template <typename Char>
const Char* readLogPath(const Char* p, TextPart<Char>* path) {
  const bool quoted = *p == '"';
  if (quoted) ++p;
  path->start = p;
  while (*p != '\0' && (quoted ? *p != '"' : !isWhiteSpace(*p))) ++p;
  path->length = static_cast<size_t>(p - path->start);
  if (quoted && *p == '"') ++p;
  return p;
}

// Walks the options of a command-line tail: the letter of each selects its option, and the
// last "/L=" path is in `logPath` (start null when none names one). The first word that
// does not begin with a switch character ends the options.
template <typename Char>
void walkOptions(const Char* tail, TextPart<Char>* logPath) {
  logPath->start = NULL;
  logPath->length = 0;
  const Char* p = skipSpaces(tail);
  while (isSwitchCharacter(*p)) {
    if (p[1] == '\0') break;  // a switch character with nothing behind it
    const unsigned letter = smallLetter(codeOf(p[1]));
    if (letter == 'l' && p[2] == '=') {
      p = readLogPath(p + 3, logPath);
    } else {
      if (letter < 0x80) selectOption(static_cast<char>(letter));
      p += 2;
    }
    // The rest of the word is ignored; only white space or another switch character
    // starts the next option.
    while (*p != '\0' && !isWhiteSpace(*p) && !isSwitchCharacter(*p)) ++p;
    p = skipSpaces(p);
  }
}

// The log path's buffer, had when an option first asks for a log. Without it there is no
// log; the run goes on.
int haveLogPathBuffer() {
  return runState.logPath || allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.logPath);
}

// The dry run's own log when "/L=" names none: beside the program, under its name with
// ".log" in place of its extension, made new (another name when that one is taken, see
// openRunLog). Left empty when that path does not fit.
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
  runState.logMustBeNew = 1;
}

// The "/L=" path as the ANSI tail gives it. A path that does not fit gives no log at all:
// cut, it would name another file.
void keepLogPath(const TextPart<char>& logPath) {
  if (!haveLogPathBuffer()) return;
  runState.logPath[0] = '\0';
  if (logPath.length < PATH_BUFFER_SIZE)
    appendTextPart(runState.logPath, PATH_BUFFER_SIZE, logPath.start, logPath.length);
}

// The "/L=" path as the wide tail gives it: in runState.logPath where the code page spells
// it exactly, otherwise in runState.logPathWide, through which the log is made (the code
// page's spelling names another file, or none). A path that does not fit gives no log.
void keepLogPath(const TextPart<WCHAR>& logPath) {
  if (!haveLogPathBuffer()) return;
  runState.logPath[0] = '\0';
  const int length = static_cast<int>(logPath.length);
  if (logPath.length >= PATH_BUFFER_SIZE ||
      spellExactly(logPath.start, length, runState.logPath, PATH_BUFFER_SIZE) ||
      !allocateZeroedBlock(PATH_BUFFER_SIZE * sizeof(WCHAR), &runState.logPathWide))
    return;
  for (int i = 0; i < length; ++i) runState.logPathWide[i] = logPath.start[i];
  runState.logPathWide[length] = L'\0';
}

// Reads the options of `tail`; true when a "/L=" names a log path.
template <typename Char>
bool readOptions(const Char* tail) {
  TextPart<Char> logPath;
  walkOptions(tail, &logPath);
  if (!logPath.start) return false;
  keepLogPath(logPath);
  return true;
}

}  // namespace

void parseOptions(const char* tail, const WCHAR* wideTail) {
  const bool logNamed = wideTail ? readOptions(wideTail) : tail && readOptions(tail);
  // A "/L=" whose path cannot be used gives no log, also in a dry run: the run does not
  // write where it was not asked to.
  if (runState.dryRun && !logNamed) setDefaultLogPath();
}

namespace {

template <typename Char>
const Char* tailOf(const Char* commandLine) {
  const Char* p = commandLine;
  bool quoted = false;
  while (codeOf(*p) > ' ' || (*p != '\0' && quoted)) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  while (*p != '\0' && codeOf(*p) <= ' ') ++p;
  return p;
}

}  // namespace

const char* commandTail(const char* commandLine) {
  return tailOf(commandLine);
}

const WCHAR* commandTail(const WCHAR* commandLine) {
  return tailOf(commandLine);
}
