#include "removal_log.h"

#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../effects/effects.h"
#include "../folders/protected_folders.h"
#include "files.h"

int isAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int pathPresent(const char* path) {
  return attributesEffect(path) != INVALID_FILE_ATTRIBUTES || !isAbsentError(GetLastError());
}

FolderLineScope::FolderLineScope() : outer(runState.folderLines) {
  runState.folderLines = &written;
}

FolderLineScope::~FolderLineScope() {
  runState.folderLines = outer;
}

namespace {

// 1 when the line of `outcome` for the folder `path` is new to the stage, which then
// remembers it.
int newFolderLine(LogOutcome outcome, const char* path) {
  ProtectionMemo* lines = runState.folderLines;
  if (!lines) return 1;
  const int before = recallProtection(lines, path);
  if (before >= 0 && (outcome == LOG_NOT_THERE || before == outcome)) return 0;
  rememberAnswer(lines, path, outcome);
  return 1;
}

// An entry's line, once a stage for a folder.
void logOnce(LogOutcome outcome, LogKind kind, const char* subject, const char* detail) {
  // Without a log there is no line to keep once: the memo is left alone.
  if (!actionLogOpen()) return;
  if (kind == LOG_FOLDER && !newFolderLine(outcome, subject)) return;
  logAction(outcome, kind, subject, detail);
}

// The reason of a refusal of the removal by handle, or null for a platform error.
const char* refusalReason(DWORD error) {
  switch (error) {
    case ERROR_ITEM_IS_LINK:
      return "link";
    case ERROR_LINK_IN_OPEN_FOLDER:
      return "link in a folder others can change";
    case ERROR_ITEM_CHANGED:
      return "changed meanwhile";
    case ERROR_NO_HANDLE_CALLS:
      return "no removal by handle on this platform";
    default:
      return NULL;
  }
}

}  // namespace

void logRemoval(LogKind kind, const char* subject, DWORD error) {
  if (!actionLogOpen()) return;
  if (error == ERROR_SUCCESS) {
    logOnce(LOG_REMOVED, kind, subject, NULL);
  } else if (kind == LOG_FOLDER && error == ERROR_DIR_NOT_EMPTY) {
    logOnce(LOG_KEPT, kind, subject, "not empty");
  } else {
    logUnreached(kind, subject, error);
  }
}

void logUnreached(LogKind kind, const char* subject, DWORD error) {
  const char* reason = refusalReason(error);
  if (reason) {
    logSkip(kind, subject, reason);
  } else if (isAbsentError(error)) {
    logOnce(LOG_NOT_THERE, kind, subject, NULL);
  } else if (isInUseError(error)) {
    logOnce(LOG_FAILED, kind, subject, "in use");
  } else {
    logActionNumber(LOG_FAILED, kind, subject, "error", error);
  }
}

void logProtectedSkip(LogKind kind, const char* subject, const char* folder) {
  if (!actionLogOpen()) return;
  if (kind == LOG_FOLDER && !newFolderLine(LOG_SKIPPED, subject)) return;
  logProtected(LOG_SKIPPED, kind, subject, folder);
}

int keepsActionLog(const char* path) {
  if (!isActionLogFile(path)) return 0;
  logAction(LOG_KEPT, LOG_FILE, path, "action log");
  return 1;
}

void logSkip(LogKind kind, const char* subject, const char* reason) {
  logOnce(LOG_SKIPPED, kind, subject, reason);
}
