// Deleting a listed file, and what happens when it is read-only: the run's remembered
// decision, or the user's answer to the read-only question. A file in use goes at the
// next restart when the data asks for that.
#include "../base/action_log.h"
#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../effects/effects.h"
#include "../ui/resource_ids.h"
#include "files.h"
#include "removal_log.h"
#include "restart_removal.h"

namespace {

const uint8_t GOES_WITHOUT_ASKING = FE_FONT | FE_COM_SERVER;

// What the run's decision or the user's answer says for a read-only file. Returns 1 to
// delete it once, 0 to keep it, -1 to clear it and try again (a plain Yes).
int decideReadOnly(const char* path) {
  if (runState.readOnlyDecision == YES_TO_ALL) return 1;
  if (runState.readOnlyDecision == NO_TO_ALL) return 0;
  switch (askReadOnlyEffect(path)) {
    case IDYES:
      return -1;
    case IDC_YES_TO_ALL:
      runState.readOnlyDecision = YES_TO_ALL;
      return 1;
    case IDC_NO_TO_ALL:
      runState.readOnlyDecision = NO_TO_ALL;
      return 0;
    default:  // No, the dialog closed, or no dialog
      return 0;
  }
}

// The outcome of a deletion that failed for a reason the read-only policy does not
// handle. A file found in use only now goes at the next restart when the data asks for it.
void finishFailedDeletion(const char* path, DWORD error) {
  if (isInUseError(error) && restartRemovalWanted()) {
    scheduleFileAtRestart(path);
  } else if (isAbsentError(error)) {
    logAction(LOG_NOT_THERE, LOG_FILE, path, NULL);
  } else if (isInUseError(error)) {
    logAction(LOG_FAILED, LOG_FILE, path, "in use");
  } else {
    logRemoval(LOG_FILE, path, error);
  }
}

void finishDeletion(const char* path, DWORD error) {
  if (error == ERROR_SUCCESS) {
    logAction(LOG_REMOVED, LOG_FILE, path, NULL);
  } else {
    finishFailedDeletion(path, error);
  }
}

// A file in use, which the data wants gone at the next restart. A read-only one is put to
// the same decision as one that is free; once scheduled it loses the attribute, which
// would otherwise keep it at the restart too.
void scheduleInUse(const char* path, uint8_t flags) {
  const int readOnly = checkWritability(path) == DENIED;
  if (readOnly && !(flags & GOES_WITHOUT_ASKING) && decideReadOnly(path) == 0) {
    logAction(LOG_DECLINED, LOG_FILE, path, "read-only");
    return;
  }
  if (scheduleFileAtRestart(path) && readOnly) setReadOnlyEffect(path, 0);
}

}  // namespace

void deleteUnderReadOnlyPolicy(const char* path, uint8_t flags, int inUse) {
  if (inUse) {
    scheduleInUse(path, flags);
    return;
  }
  // Each pass handles one failed deletion. Only a file that is still read-only comes
  // back, and then only after a plain Yes: the user answers every repeat.
  for (;;) {
    const DWORD error = removeFileEffect(path);
    if (error == ERROR_SUCCESS) {
      logAction(LOG_REMOVED, LOG_FILE, path, NULL);
      return;
    }
    // A missing file, or one in use or refused in another way, stays as it is.
    if (!isAccessDeniedError(error) || writabilityEffect(path) != DENIED) {
      finishFailedDeletion(path, error);
      return;
    }
    const int decision = (flags & GOES_WITHOUT_ASKING) ? 1 : decideReadOnly(path);
    if (decision == 0) {
      logAction(LOG_DECLINED, LOG_FILE, path, "read-only");
      return;
    }
    setReadOnlyEffect(path, 0);
    if (decision == 1) {
      finishDeletion(path, removeFileEffect(path));
      return;
    }
  }
}
