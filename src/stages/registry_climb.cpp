// The registry stage's climb from a key entry's key to the parent keys it leaves empty:
// a vendor's key goes with its last product's.
#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../effects/effects.h"
#include "registry_steps.h"
#include "removal_log.h"
#include "shared_keys.h"

namespace {

// A key a climb removed, or failed to.
void logClimbedKey(uint32_t root, const char* path, LogOutcome outcome, LONG result) {
  if (!actionLogOpen()) return;
  char subject[REGISTRY_SUBJECT_SIZE];
  registrySubject(root, path, subject);
  if (outcome == LOG_REMOVED_IF_EMPTY) {
    logAction(outcome, LOG_KEY, subject, NULL);
  } else {
    logRemoval(LOG_KEY, subject, static_cast<DWORD>(result));
  }
}

// 1 when the open key holds no subkey and no value (a default value is one) and is no
// link (whose target is a value of its own anyway).
int isEmptyKey(HKEY key) {
  DWORD subkeys = 0, values = 0;
  return RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL,
                          NULL) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0 && !isLinkKey(key);
}

// A parent key of a climb: removed when it is empty, by the handle that was tested, or,
// in a dry run, named as one that goes if it is empty by then. Returns 1 when the climb
// goes on to its parent: it went (or would), or it is not there.
int climbParentKey(uint32_t root, const char* path) {
  RegistryKey key;
  const REGSAM access = changeAccess(DELETE | KEY_QUERY_VALUE);
  const LONG result = RegOpenKeyExA(rootKey(root), path, REG_OPTION_OPEN_LINK, access, &key.key);
  if (isAbsentError(static_cast<DWORD>(result))) return 1;
  if (result != ERROR_SUCCESS) return 0;
  if (runState.dryRun) {
    if (isLinkKey(key.key)) return 0;
    logClimbedKey(root, path, LOG_REMOVED_IF_EMPTY, 0);
    return 1;
  }
  if (!isEmptyKey(key.key)) return 0;
  const LONG removal = deleteHeldKeyEffect(key.key);
  logClimbedKey(root, path, LOG_REMOVED, removal);
  return removal == ERROR_SUCCESS;
}

// 1 when the climb before went past `path`: from there this one would go on as that one
// did, and name nothing new.
int climbedBefore(const KeyClimbMemo* memo, uint32_t root, const char* path) {
  const size_t length = textLength(path);
  if (memo->root != root || length < memo->lastLength) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (foldAscii(memo->first[i]) != foldAscii(path[i])) return 0;
  }
  return memo->first[length] == '\0' || memo->first[length] == '\\';
}

}  // namespace

void startKeyClimbs(KeyClimbMemo* memo) {
  // No parent key's path begins the empty text.
  memo->root = 0;
  memo->first[0] = '\0';
  memo->lastLength = 0;
}

// Outside NT the platform removes a key by its name, with whatever is below it by then:
// a key found empty could take a subkey made since with it. A climb there removes nothing.
void climbParentKeys(uint32_t root, const char* path, KeyClimbMemo* memo) {
  if (!runState.isNt) return;
  char parent[REGISTRY_ENTRY_TEXT_LIMIT + 1];
  if (!copyText(parent, sizeof parent, path)) return;
  KeyClimbMemo climb;
  climb.root = root;
  climb.lastLength = 0;
  while (cutAtLastBackslash(parent) && !isSharedKey(root, parent) &&
         !climbedBefore(memo, root, parent)) {
    if (!climb.lastLength) copyText(climb.first, sizeof climb.first, parent);
    if (!climbParentKey(root, parent)) break;
    climb.lastLength = textLength(parent);
  }
  if (runState.dryRun && climb.lastLength) *memo = climb;
}
