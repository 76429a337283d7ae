// Registry cleanup: each entry removes one value, or one key with everything below it.
#include "registry.h"

#include <stdint.h>

#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

enum { KEY_NAME_AREA = 1024 };

// The data stores a root key as its 32-bit handle value; on 64-bit Windows the
// predefined handles are those values sign-extended.
HKEY rootKey(uint32_t root) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
}

// The first backslash of a doubled pair that is the path's last backslash: the entry is
// then a value entry. NULL for a key entry.
char* valueSeparator(char* path) {
  char* last = lastBackslash(path);
  if (!last || last == path || last[-1] != '\\') return NULL;
  return last - 1;
}

// Deletes the value after the pair from the key before it (the root key itself when the
// pair starts the path); `path` is unchanged afterwards.
void removeRegistryValue(HKEY root, char* path, char* pair) {
  *pair = '\0';
  {
    RegistryKey key;
    if (RegOpenKeyA(root, path, &key.key) == ERROR_SUCCESS) RegDeleteValueA(key.key, pair + 2);
  }
  *pair = '\\';
}

// A symbolic-link key is opened as itself (REG_OPTION_OPEN_LINK) and tells itself by the
// value that holds its target.
bool isLinkKey(HKEY key) {
  DWORD type = 0;
  return RegQueryValueExA(key, "SymbolicLinkValue", NULL, &type, NULL, NULL) == ERROR_SUCCESS &&
         type == REG_LINK;
}

// Deletes the link key open in `key` as a key, by its handle: RegDeleteKeyA would open
// the name again, following the link, and delete its target. The system's own deletion
// by handle (documented as ZwDeleteKey) has no Win32 form; it answers in NT status codes.
typedef LONG(WINAPI* DeleteKeyByHandle)(HANDLE);
typedef ULONG(WINAPI* StatusToError)(LONG);

LONG deleteLinkKey(HKEY key) {
  DeleteKeyByHandle deleteKey =
      reinterpret_cast<DeleteKeyByHandle>(systemEntry("ntdll.dll", "NtDeleteKey"));
  StatusToError toError =
      reinterpret_cast<StatusToError>(systemEntry("ntdll.dll", "RtlNtStatusToDosError"));
  if (!deleteKey || !toError) return ERROR_CALL_NOT_IMPLEMENTED;
  const LONG status = deleteKey(key);
  return status == 0 ? ERROR_SUCCESS : static_cast<LONG>(toError(status));
}

}  // namespace

LONG deleteKeyTree(HKEY parent, const char* path) {
  if (!path || !path[0]) return ERROR_BADKEY;
  RegistryKey key;
  // Each key is opened as itself: a link key is not followed into its target.
  LONG result = RegOpenKeyExA(parent, path, REG_OPTION_OPEN_LINK,
                              DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key.key);
  if (result != ERROR_SUCCESS) return result;
  if (isLinkKey(key.key)) return deleteLinkKey(key.key);
  char name[KEY_NAME_AREA];
  for (;;) {
    DWORD size = KEY_NAME_AREA;
    // The subkey just deleted is gone, so index 0 always gives the next one.
    result = RegEnumKeyExA(key.key, 0, name, &size, NULL, NULL, NULL, NULL);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) result = deleteKeyTree(key.key, name);
    if (result != ERROR_SUCCESS) return result;
  }
  return RegDeleteKeyA(parent, path);
}

void removeRegistryEntries() {
  const uint32_t before = runState.fileCount + runState.shortcutCount;
  for (uint32_t i = 0; i < runState.registryCount; ++i) {
    RegistryEntry* entry = runState.registryEntries[i];
    char* path = entry->path;
    if (path[0]) {
      HKEY root = rootKey(entry->root);
      char* pair = valueSeparator(path);
      if (pair) {
        removeRegistryValue(root, path, pair);
        continue;  // a value entry does not move the bar
      }
      // Elsewhere than on NT, RegDeleteKeyA removes a key with its subkeys.
      if (runState.isNt) {
        deleteKeyTree(root, path);
      } else {
        RegDeleteKeyA(root, path);
      }
    }
    reportStagePosition(before + i);
  }
}
