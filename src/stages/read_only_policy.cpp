// Deleting a listed file, and what happens when it is read-only: the run's remembered
// decision, or the user's answer to the read-only question.
#include "../base/run_state.h"
#include "../data/records.h"
#include "../ui/question.h"
#include "../ui/resource_ids.h"
#include "files.h"

namespace {

// Clears the read-only attribute and deletes the file; the result is not examined.
void clearAndDelete(const char* path) {
  setReadOnly(path, 0);
  DeleteFileA(path);
}

// What the run's decision or the user's answer says for a read-only file. Returns 1 to
// delete it once, 0 to keep it, -1 to clear it and try again (a plain Yes).
int decideReadOnly(const char* path) {
  if (runState.readOnlyDecision == YES_TO_ALL) return 1;
  if (runState.readOnlyDecision == NO_TO_ALL) return 0;
  switch (askQuestion(path)) {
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

}  // namespace

void deleteUnderReadOnlyPolicy(const char* path, uint8_t flags) {
  if (DeleteFileA(path)) return;
  DWORD error = GetLastError();
  // Each pass handles one failed deletion. Only a file that is still read-only comes
  // back, and then only after a plain Yes: the user answers every repeat.
  for (;;) {
    // A missing file, or one in use or refused in another way, stays as it is.
    if (!isAccessDeniedError(error) || checkWritability(path) != DENIED) return;
    if (flags & (FE_FONT | FE_COM_SERVER)) {
      clearAndDelete(path);
      return;
    }
    int decision = decideReadOnly(path);
    if (decision == 0) return;
    if (decision == 1) {
      clearAndDelete(path);
      return;
    }
    setReadOnly(path, 0);
    if (DeleteFileA(path)) return;
    error = GetLastError();
  }
}
