// Registry cleanup: each entry removes one value, or one key with everything below it and
// then the parent keys that are left empty.
#include "../effects/effects.h"

#include <stdint.h>

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "../data/records.h"
#include "registry_steps.h"
#include "removal_log.h"
#include "shared_keys.h"
#include "stage_steps.h"
#include "stages.h"

namespace {

// Room for a key's name (at most 255 characters) and more: the walk keeps one per level.
enum { KEY_NAME_CHARS = 512 };

struct RootName {
  uint32_t root;
  const char* name;
};

const RootName ROOT_NAMES[] = {
    {0x80000000u, "HKCR"}, {0x80000001u, "HKCU"}, {0x80000002u, "HKLM"},
    {0x80000003u, "HKU"},  {0x80000005u, "HKCC"},
};

// The entry's line, from the Win32 result of its removal. A key that was there and did
// not go failed, whatever the error says of a part of it: never "not there".
void logRegistryRemoval(const RegistryEntry* entry, LogKind kind, LONG result, int opened) {
  if (!actionLogOpen()) return;
  char subject[REGISTRY_SUBJECT_SIZE];
  registrySubject(entry->root, entry->path, subject);
  const DWORD error = static_cast<DWORD>(result);
  if (opened && error != ERROR_SUCCESS) {
    logActionNumber(LOG_FAILED, kind, subject, "error", error);
  } else {
    logRemoval(kind, subject, error);
  }
}

// The first backslash of a doubled pair that is the path's last backslash: the entry is
// then a value entry. NULL for a key entry.
char* valueSeparator(char* path) {
  char* last = lastBackslash(path);
  if (!last || last == path || last[-1] != '\\') return NULL;
  return last - 1;
}

// Deletes the value after the pair from the key before it (the root key itself when the
// pair starts the path). Returns the Win32 result.
LONG removeRegistryValue(HKEY root, char* path, char* pair) {
  RegistryKey key;
  LONG result = RegOpenKeyA(root, path, &key.key);
  if (result != ERROR_SUCCESS) return result;
  return deleteValueEffect(key.key, pair + 2, root, path);
}

// A key entry the stage does not remove: its path has an empty part, or names a key
// every program shares. Logs the skip; 1 when the entry is skipped.
int skipsKeyEntry(const RegistryEntry* entry) {
  const char* reason = hasEmptyPart(entry->path)               ? "empty part"
                       : isSharedKey(entry->root, entry->path) ? "shared key"
                                                               : NULL;
  if (!reason) return 0;
  if (actionLogOpen()) {
    char subject[REGISTRY_SUBJECT_SIZE];
    registrySubject(entry->root, entry->path, subject);
    logSkip(LOG_KEY, subject, reason);
  }
  return 1;
}

// A key entry's key, removed with everything below it; its line; then the climb, unless
// the key stayed.
void removeKeyEntry(const RegistryEntry* entry) {
  if (skipsKeyEntry(entry)) return;
  // Elsewhere than on NT the platform deletes a key with everything below it by its name;
  // the error alone tells whether it was there.
  int opened = 0;
  const LONG result = runState.isNt
                          ? deleteKeyTreeEffect(rootKey(entry->root), entry->path, &opened)
                          : deleteKeyByNameEffect(rootKey(entry->root), entry->path);
  logRegistryRemoval(entry, LOG_KEY, result, opened);
  if (result == ERROR_SUCCESS || (!opened && isAbsentError(static_cast<DWORD>(result))))
    climbParentKeys(entry->root, entry->path);
}

// A value entry's value, removed; its line.
void removeValueEntry(const RegistryEntry* entry, char* pair) {
  *pair = '\0';
  const LONG result = removeRegistryValue(rootKey(entry->root), entry->path, pair);
  *pair = '\\';
  logRegistryRemoval(entry, LOG_VALUE, result, 0);
}

}  // namespace

void registrySubject(uint32_t root, const char* path, char* subject) {
  subject[0] = '\0';
  for (const RootName& row : ROOT_NAMES) {
    if (row.root == root) copyText(subject, REGISTRY_SUBJECT_SIZE, row.name);
  }
  // A root the log has no name for is written as its number.
  if (!subject[0]) unsignedDecimalText(root, subject);
  appendText(subject, REGISTRY_SUBJECT_SIZE, "\\");
  appendText(subject, REGISTRY_SUBJECT_SIZE, path);
}

// The data stores a root key as its 32-bit handle value; on 64-bit Windows the
// predefined handles are those values sign-extended.
HKEY rootKey(uint32_t root) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
}

// A symbolic-link key is opened as itself (REG_OPTION_OPEN_LINK) and tells itself by the
// value that holds its target.
void removeRegistryEntries() {
  const uint32_t before = runState.fileCount + runState.shortcutCount;
  for (uint32_t i = 0; i < runState.registryCount; ++i) {
    RegistryEntry* entry = runState.registryEntries[i];
    if (entry->path[0]) {
      char* pair = valueSeparator(entry->path);
      if (pair) {
        removeValueEntry(entry, pair);
        continue;  // a value entry does not move the bar
      }
      removeKeyEntry(entry);
    }
    reportStagePosition(before + i);
  }
}
