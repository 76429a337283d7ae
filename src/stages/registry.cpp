// Registry cleanup: each entry removes one value, or one key with everything below it and
// then the parent keys that are left empty.
#include "registry.h"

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

// A dry run's line: "would remove" when the key or value is there.
void logRegistryPresence(const RegistryEntry* entry, LogKind kind, LONG result) {
  if (!actionLogOpen()) return;
  char subject[REGISTRY_SUBJECT_SIZE];
  registrySubject(entry->root, entry->path, subject);
  logPresence(kind, subject, !isAbsentError(static_cast<DWORD>(result)));
}

// The first backslash of a doubled pair that is the path's last backslash: the entry is
// then a value entry. NULL for a key entry.
char* valueSeparator(char* path) {
  char* last = lastBackslash(path);
  if (!last || last == path || last[-1] != '\\') return NULL;
  return last - 1;
}

// Deletes the value after the pair from the key before it (the root key itself when the
// pair starts the path), or, in a dry run, looks for it. Returns the Win32 result.
LONG removeRegistryValue(HKEY root, char* path, char* pair) {
  RegistryKey key;
  LONG result = RegOpenKeyA(root, path, &key.key);
  if (result != ERROR_SUCCESS) return result;
  if (runState.dryRun) return RegQueryValueExA(key.key, pair + 2, NULL, NULL, NULL, NULL);
  return RegDeleteValueA(key.key, pair + 2);
}

const REGSAM TREE_ACCESS = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;

LONG deleteHeldTree(HKEY key);

// Deletes the subkey `name` of `parent` with everything below it. The names are the
// platform's own: a subkey named in a script the code page cannot spell is reached as
// well as any other. Each key is opened as itself: a link key is not followed into its
// target.
LONG deleteSubkeyTree(HKEY parent, const WCHAR* name) {
  RegistryKey key;
  const LONG result = RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, TREE_ACCESS, &key.key);
  return result == ERROR_SUCCESS ? deleteHeldTree(key.key) : result;
}

// Deletes the held key: a link key as itself, any other after every subkey below it.
LONG deleteHeldTree(HKEY key) {
  if (isLinkKey(key)) return deleteHeldKey(key);
  WCHAR name[KEY_NAME_CHARS];
  for (;;) {
    DWORD size = KEY_NAME_CHARS;
    // The subkey just deleted is gone, so index 0 always gives the next one.
    LONG result = RegEnumKeyExW(key, 0, name, &size, NULL, NULL, NULL, NULL);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) result = deleteSubkeyTree(key, name);
    if (result != ERROR_SUCCESS) return result;
  }
  return deleteHeldKey(key);
}

// The key as deleteKeyTree would open it, for a dry run: the Win32 result of opening it.
LONG findKey(HKEY root, const char* path) {
  RegistryKey key;
  return RegOpenKeyExA(root, path, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &key.key);
}

// Deletes a key entry's key with everything below it. Elsewhere than on NT,
// RegDeleteKeyA does that itself. On NT `opened` says whether the key was there to be
// removed; elsewhere the error alone tells.
LONG removeRegistryKey(HKEY root, const char* path, int* opened) {
  if (runState.isNt) return deleteKeyTree(root, path, opened);
  return RegDeleteKeyA(root, path);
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

// A key entry's key, removed with everything below it or, in a dry run, looked for; its
// line; then the climb, unless the key stayed.
void removeKeyEntry(const RegistryEntry* entry, KeyClimbMemo* memo) {
  if (skipsKeyEntry(entry)) return;
  HKEY root = rootKey(entry->root);
  int opened = 0;
  LONG result;
  if (runState.dryRun) {
    result = findKey(root, entry->path);
    logRegistryPresence(entry, LOG_KEY, result);
  } else {
    result = removeRegistryKey(root, entry->path, &opened);
    logRegistryRemoval(entry, LOG_KEY, result, opened);
  }
  if (result == ERROR_SUCCESS || (!opened && isAbsentError(static_cast<DWORD>(result))))
    climbParentKeys(entry->root, entry->path, memo);
}

// A value entry's value, removed or, in a dry run, looked for; either way its line.
void removeValueEntry(const RegistryEntry* entry, char* pair) {
  *pair = '\0';
  const LONG result = removeRegistryValue(rootKey(entry->root), entry->path, pair);
  *pair = '\\';
  if (runState.dryRun) {
    logRegistryPresence(entry, LOG_VALUE, result);
  } else {
    logRegistryRemoval(entry, LOG_VALUE, result, 0);
  }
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
bool isLinkKey(HKEY key) {
  DWORD type = 0;
  return RegQueryValueExA(key, "SymbolicLinkValue", NULL, &type, NULL, NULL) == ERROR_SUCCESS &&
         type == REG_LINK;
}

// Deletes the key open in `key` by its handle: what goes is the key that was opened and
// tested, never what its name leads to by then (RegDeleteKey would open the name again,
// following a link key into its target). The system's own deletion by handle (documented
// as ZwDeleteKey) has no Win32 form; it answers in NT status codes.
typedef LONG(WINAPI* DeleteKeyByHandle)(HANDLE);
typedef ULONG(WINAPI* StatusToError)(LONG);

LONG deleteHeldKey(HKEY key) {
  DeleteKeyByHandle deleteKey =
      reinterpret_cast<DeleteKeyByHandle>(systemEntry("ntdll.dll", "NtDeleteKey"));
  StatusToError toError =
      reinterpret_cast<StatusToError>(systemEntry("ntdll.dll", "RtlNtStatusToDosError"));
  if (!deleteKey || !toError) return ERROR_CALL_NOT_IMPLEMENTED;
  const LONG status = deleteKey(key);
  return status == 0 ? ERROR_SUCCESS : static_cast<LONG>(toError(status));
}

LONG deleteKeyTree(HKEY parent, const char* path, int* opened) {
  if (opened) *opened = 0;
  if (!path || !path[0]) return ERROR_BADKEY;
  RegistryKey key;
  const LONG result = RegOpenKeyExA(parent, path, REG_OPTION_OPEN_LINK, TREE_ACCESS, &key.key);
  if (result != ERROR_SUCCESS) return result;
  if (opened) *opened = 1;
  return deleteHeldTree(key.key);
}

void removeRegistryEntries() {
  const uint32_t before = runState.fileCount + runState.shortcutCount;
  KeyClimbMemo memo;
  startKeyClimbs(&memo);
  for (uint32_t i = 0; i < runState.registryCount; ++i) {
    RegistryEntry* entry = runState.registryEntries[i];
    if (entry->path[0]) {
      char* pair = valueSeparator(entry->path);
      if (pair) {
        removeValueEntry(entry, pair);
        continue;  // a value entry does not move the bar
      }
      removeKeyEntry(entry, &memo);
    }
    reportStagePosition(before + i);
  }
}
