#include "removal_log.h"

#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../folders/protected_folders.h"

LogOutcome skipOutcome() {
  return runState.dryRun ? LOG_WOULD_SKIP : LOG_SKIPPED;
}

int isAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int pathPresent(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES || !isAbsentError(GetLastError());
}

namespace {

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
    logAction(LOG_REMOVED, kind, subject, NULL);
  } else if (kind == LOG_FOLDER && error == ERROR_DIR_NOT_EMPTY) {
    logAction(LOG_KEPT, kind, subject, "not empty");
  } else {
    logUnreached(kind, subject, error);
  }
}

void logUnreached(LogKind kind, const char* subject, DWORD error) {
  const char* reason = refusalReason(error);
  if (reason) {
    logSkip(kind, subject, reason);
  } else if (isAbsentError(error)) {
    logAction(LOG_NOT_THERE, kind, subject, NULL);
  } else {
    logActionNumber(LOG_FAILED, kind, subject, "error", error);
  }
}

void logPresence(LogKind kind, const char* subject, int present) {
  logAction(present ? LOG_WOULD_REMOVE : LOG_NOT_THERE, kind, subject, NULL);
}

void logProtectedSkip(LogKind kind, const char* subject, char* tested) {
  // Naming the folder asks the platform again: only for a line that is written.
  if (!actionLogOpen()) return;
  char folder[PATH_BUFFER_SIZE];
  nameProtectedFolder(tested, folder);
  logProtected(skipOutcome(), kind, subject, folder);
}

int keepsActionLog(const char* path) {
  if (!isActionLogFile(path)) return 0;
  logAction(runState.dryRun ? LOG_WOULD_KEEP : LOG_KEPT, LOG_FILE, path, "action log");
  return 1;
}

void logSkip(LogKind kind, const char* subject, const char* reason) {
  logAction(skipOutcome(), kind, subject, reason);
}
