#include "run_log.h"

#include <windows.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/memory.h"
#include "../base/run_state.h"
#include "../data/records.h"

namespace {

// The version the build gives the program, the same that its manifest names.
const char PROGRAM_VERSION[] = DRAVELIX_VERSION;

void logProgram() {
  const char* path = runState.exePath ? runState.exePath : "";
  const char* parts[] = {"program ", PROGRAM_VERSION, " ", path};
  logParts(parts, 4);
}

// The version the platform reports to this program. Since the manifest names the versions
// the program runs on, Windows 8.1 and later report their own (10.0 and the build on 10
// and 11) rather than the 6.2 build 9200 they give a program that names none.
void logPlatform() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  char major[12] = "?";
  char minor[12] = "?";
  char build[12] = "?";
  if (GetVersionExA(&version)) {
    unsignedDecimalText(version.dwMajorVersion, major);
    unsignedDecimalText(version.dwMinorVersion, minor);
    unsignedDecimalText(version.dwBuildNumber & 0xFFFF, build);
  }
  const char* parts[] = {"platform Windows ",
                         major,
                         ".",
                         minor,
                         " build ",
                         build,
                         runState.isNt ? " (NT)" : "",
                         sizeof(void*) == 8 ? ", 64-bit program" : ", 32-bit program"};
  logParts(parts, 8);
}

// The name of a record type as the packing tool writes it: "RT_FILES", or "type 0x12ab".
void recordTypeName(uint16_t type, char* name) {
  static const char* const NAMES[] = {"RT_MESSAGES", "RT_FILES",  "RT_SHORTCUTS",
                                      "RT_REGISTRY", "RT_UNUSED", "RT_EXTRA_PATHS",
                                      "RT_SETTINGS"};
  if (type >= RT_MESSAGES && type <= RT_SETTINGS) {
    copyText(name, 16, NAMES[type - RT_MESSAGES]);
    return;
  }
  copyText(name, 16, "type 0x");
  for (int i = 0; i < 4; ++i) name[7 + i] = "0123456789abcdef"[(type >> (12 - 4 * i)) & 0xF];
  name[11] = '\0';
}

enum { LAST_LOG_NUMBER = 99 };

// "<usual>" with "-<n>" before its ".log", in `path`; 0 when it does not fit.
int numberedLogPath(const char* usual, int number, char* path) {
  const size_t stem = textLength(usual) - 4;  // the usual path ends in ".log"
  char digits[12];
  path[0] = '\0';
  return appendTextPart(path, PATH_BUFFER_SIZE, usual, stem) &&
         appendText(path, PATH_BUFFER_SIZE, "-") &&
         appendText(path, PATH_BUFFER_SIZE, unsignedDecimalText(number, digits)) &&
         appendText(path, PATH_BUFFER_SIZE, ".log");
}

// The dry run's own log, made new: at its usual path, or, while a file has that name, at
// the first free one of "<program>-2.log" to "<program>-99.log", which then becomes the
// log's path and the usual one is kept in `usual` (empty when the usual path served).
// 1 when a log is open.
int openNewLog(char* usual) {
  char* path = runState.logPath;
  usual[0] = '\0';
  if (!path || textLength(path) < 4) return 0;
  if (openActionLog(path)) return 1;
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return 0;  // not for its name
  copyText(usual, PATH_BUFFER_SIZE, path);
  for (int number = 2; number <= LAST_LOG_NUMBER; ++number) {
    if (!numberedLogPath(usual, number, path)) break;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) continue;  // taken as well
    return openActionLog(path);
  }
  return 0;
}

}  // namespace

void openRunLog(const char* commandTail) {
  char usual[PATH_BUFFER_SIZE] = "";
  const int opened = runState.logPathWide    ? openActionLogWide(runState.logPathWide)
                     : runState.logMustBeNew ? openNewLog(usual)
                                             : openActionLog(runState.logPath);
  if (!opened) return;
  logProgram();
  const char* options[] = {"options ", commandTail};
  logParts(options, 2);
  logPlatform();
  if (runState.dryRun) {
    const char* dry[] = {"dry run: nothing is changed"};
    logParts(dry, 1);
  }
  if (usual[0]) {
    // The log is not where a reader looks first: it says where it is, and why.
    const char* parts[] = {"log ", runState.logPath, " (", usual, " exists)"};
    logParts(parts, 5);
  }
}

void logDataRead(int loaded) {
  if (!loaded) {
    logFailure("data could not be read: ");
    return;
  }
  char files[12];
  char shortcuts[12];
  char keys[12];
  char extra[12];
  uint32_t extraCount = 0;
  for (const char* p = runState.extraPaths; p && p[0]; p += textLength(p) + 1) ++extraCount;
  const char* parts[] = {"data ",
                         unsignedDecimalText(runState.fileCount, files),
                         " file entries, ",
                         unsignedDecimalText(runState.shortcutCount, shortcuts),
                         " shortcut entries, ",
                         unsignedDecimalText(runState.registryCount, keys),
                         " registry entries, ",
                         unsignedDecimalText(extraCount, extra),
                         " extra paths"};
  logParts(parts, 9);
}

void logFailure(const char* start) {
  char stopAt[12];
  char record[16];
  char recordAt[12];
  char error[12];
  const bool stopped = runState.loadStopped != 0;
  const bool inRecord = stopped && runState.loadInRecord;
  if (inRecord) recordTypeName(runState.loadRecordType, record);
  const char* parts[] = {
      start,
      stopped ? "stops at offset " : NULL,
      stopped ? unsignedDecimalText(runState.loadStopAt, stopAt) : NULL,
      stopped ? ": " : NULL,
      inRecord ? record : NULL,
      inRecord ? " at offset " : NULL,
      inRecord ? unsignedDecimalText(runState.loadRecordAt, recordAt) : NULL,
      inRecord ? ": " : NULL,
      runState.failure ? runState.failure : "no reason known",
      runState.failureError ? " (error " : NULL,
      runState.failureError ? unsignedDecimalText(runState.failureError, error) : NULL,
      runState.failureError ? ")" : NULL};
  logParts(parts, 12);
}

void closeRunLog(int exitCode) {
  logSummary();
  logNumberLine("exit code", exitCode);
  closeActionLog();
  releaseBlock(&runState.logPath);
  releaseBlock(&runState.logPathWide);
}
