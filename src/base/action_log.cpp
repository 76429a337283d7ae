#include "action_log.h"

#include "memory.h"
#include "run_state.h"

namespace {

enum : uint32_t { LOG_BUFFER_SIZE = 8192 };

const char* const OUTCOME_WORDS[LOG_OUTCOME_COUNT] = {
    "removed",    "not there",  "kept",           "declined",     "skipped",
    "failed",     "scheduled",  "lowered",        "would remove", "would remove if empty",
    "would keep", "would skip", "would schedule", "would lower",
};

const char* const KIND_WORDS[LOG_KIND_COUNT] = {
    "file", "folder", "shortcut", "key", "value", "shared count", "font", "component",
};

void writeBuffered() {
  if (runState.logUsed == 0) return;
  DWORD written = 0;
  // A write that fails loses these lines; the run goes on, and so does the log.
  WriteFile(runState.logFile, runState.logBuffer, runState.logUsed, &written, NULL);
  runState.logUsed = 0;
}

void appendBytes(const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if (runState.logUsed == LOG_BUFFER_SIZE) writeBuffered();
    // A line break inside a data text would start a line the program did not write.
    const char c = (*text == '\r' || *text == '\n') ? ' ' : *text;
    runState.logBuffer[runState.logUsed++] = c;
  }
}

// CR LF, written as bytes of their own: appendBytes would turn the CR into a blank.
void endLine() {
  const char lineEnd[] = "\r\n";
  for (int i = 0; i < 2; ++i) {
    if (runState.logUsed == LOG_BUFFER_SIZE) writeBuffered();
    runState.logBuffer[runState.logUsed++] = lineEnd[i];
  }
}

const char* outcomeWord(LogOutcome outcome) {
  return outcome >= 0 && outcome < LOG_OUTCOME_COUNT ? OUTCOME_WORDS[outcome] : "?";
}

const char* kindWord(LogKind kind) {
  return kind >= 0 && kind < LOG_KIND_COUNT ? KIND_WORDS[kind] : "?";
}

void startEntryLine(LogOutcome outcome, LogKind kind) {
  appendBytes(outcomeWord(outcome));
  appendBytes(" ");
  appendBytes(kindWord(kind));
  appendBytes(" ");
}

void endWithDetail(const char* first, const char* second) {
  if (first) {
    appendBytes(" (");
    appendBytes(first);
    appendBytes(second);
    appendBytes(")");
  }
  endLine();
}

// A link put where the log is to go would have the run, which may be elevated, write
// through it into a file the person who ran it never named.
int namesLink(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

const char* answerWord(int answer) {
  switch (answer) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    case IDRETRY:
      return "retry";
    case 0:
      return "not shown";
    default:
      return "other";
  }
}

int openActionLog(const char* path) {
  if (runState.logFile || !path || !path[0] || namesLink(path)) return 0;
  if (!allocateWorkBlock(LOG_BUFFER_SIZE, &runState.logBuffer)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    releaseBlock(&runState.logBuffer);
    return 0;
  }
  runState.logFile = file;
  runState.logUsed = 0;
  return 1;
}

void closeActionLog() {
  if (!runState.logFile) return;
  writeBuffered();
  CloseHandle(runState.logFile);
  runState.logFile = NULL;
  releaseBlock(&runState.logBuffer);
}

int actionLogOpen() {
  return runState.logFile != NULL;
}

void flushActionLog() {
  if (runState.logFile) writeBuffered();
}

void logAction(LogOutcome outcome, LogKind kind, const char* subject, const char* detail) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(subject);
  endWithDetail(detail, NULL);
}

void logActionJoined(LogOutcome outcome, LogKind kind, const char* first, const char* second,
                     const char* detail) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(first);
  appendBytes("\\");
  appendBytes(second);
  endWithDetail(detail, NULL);
}

void logActionNumber(LogOutcome outcome, LogKind kind, const char* subject, const char* label,
                     uint32_t number) {
  if (!runState.logFile) return;
  char digits[12];
  startEntryLine(outcome, kind);
  appendBytes(subject);
  appendBytes(" (");
  appendBytes(label);
  appendBytes(" ");
  appendBytes(decimalText(static_cast<long>(number), digits));
  appendBytes(")");
  endLine();
}

void logProtected(LogOutcome outcome, LogKind kind, const char* subject, const char* folder) {
  if (!runState.logFile) return;
  startEntryLine(outcome, kind);
  appendBytes(subject);
  endWithDetail("protected: ", folder);
}

void logParts(const char* const* parts, int count) {
  if (!runState.logFile) return;
  for (int i = 0; i < count; ++i) appendBytes(parts[i]);
  endLine();
}

void logNumberLine(const char* label, long number) {
  char digits[12];
  const char* parts[] = {label, " ", decimalText(number, digits)};
  logParts(parts, 3);
}

void logStageStart(const char* name) {
  const char* parts[] = {"stage ", name};
  logParts(parts, 2);
}

void logStageEnd(const char* name) {
  const char* parts[] = {"stage ", name, " ended"};
  logParts(parts, 3);
  flushActionLog();
}

char* decimalText(long number, char* text) {
  char reversed[12];
  int n = 0;
  // Built from the unsigned magnitude, so the most negative number has its digits too.
  unsigned long magnitude =
      number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude && n < 11);
  int i = 0;
  if (number < 0) text[i++] = '-';
  while (n > 0) text[i++] = reversed[--n];
  text[i] = '\0';
  return text;
}

void logQuestion(const char* question, const char* subject, const char* answer) {
  const char* parts[] = {"asked ", question, subject ? " " : NULL, subject, ": ", answer};
  logParts(parts, 6);
}
