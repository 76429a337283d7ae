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

// A parent key of a climb: removed when it is empty, by the handle that was tested.
// Returns 1 when the climb goes on to its parent: it went, or it is not there.
int climbParentKey(uint32_t root, const char* path) {
  RegistryKey key;
  HKEY rootHandle = rootKey(root);
  const LONG result = RegOpenKeyExA(rootHandle, path, REG_OPTION_OPEN_LINK,
                                    changeAccess(DELETE | KEY_QUERY_VALUE), &key.key);
  if (isAbsentError(static_cast<DWORD>(result))) return 1;
  if (result != ERROR_SUCCESS) return 0;
  if (keyRemovedAlready(rootHandle, path)) return 1;
  if (!isEmptyKeyEffect(key.key, rootHandle, path)) return 0;
  const LONG removal = deleteHeldKeyEffect(key.key, rootHandle, path);
  if (actionLogOpen()) {
    char subject[REGISTRY_SUBJECT_SIZE];
    registrySubject(root, path, subject);
    logRemoval(LOG_KEY, subject, static_cast<DWORD>(removal));
  }
  return removal == ERROR_SUCCESS;
}

}  // namespace

// Outside NT the platform removes a key by its name, with whatever is below it by then:
// a key found empty could take a subkey made since with it. A climb there removes nothing.
void climbParentKeys(uint32_t root, const char* path) {
  if (!runState.isNt) return;
  char parent[REGISTRY_ENTRY_TEXT_LIMIT + 1];
  if (!copyText(parent, sizeof parent, path)) return;
  while (cutAtLastBackslash(parent) && !isSharedKey(root, parent) && climbParentKey(root, parent)) {
  }
}
