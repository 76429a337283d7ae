#include "effects.h"

#include <shellapi.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/file_ops.h"
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "../base/system_folders.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../ui/message_box.h"
#include "../ui/question.h"
#include "../ui/resource_ids.h"
#include "effects_seams.h"

int readOnlyChangesRefused = 0;

namespace {

// Room for a key's or value's name: the platform's limits in characters, and in bytes
// of the code page.
enum { KEY_NAME_CHARS = 512, KEY_NAME_CHARS_A = 1024 };

// The test open: reading and writing, sharing reading only, as the stage's own deletion
// will need the file.
int opensForWriting(const char* path) {
  HANDLE file = openExistingFile(path, READ_WRITE_ACCESS);
  if (file == INVALID_HANDLE_VALUE) return 0;
  closeFile(file);
  return 1;
}

void setReadOnly(const char* path, int readOnly) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || readOnlyChangesRefused) return;
  if (readOnly) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  // No attribute at all is written as "normal": a zero would leave them unchanged.
  SetFileAttributesA(path, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// --- What a dry run has removed --------------------------------------------------------

uint32_t slotOf(uint64_t index, uint32_t room) {
  return static_cast<uint32_t>((index * 0x9E3779B97F4A7C15ull) >> 32) & (room - 1);
}

void placeGone(uint64_t* table, uint32_t room, uint64_t index) {
  uint32_t slot = slotOf(index, room);
  while (table[slot] != 0 && table[slot] != index) slot = (slot + 1) & (room - 1);
  table[slot] = index;
}

int isGone(uint64_t index) {
  const uint32_t room = runState.dryRunGoneRoom;
  if (index == 0 || room == 0) return 0;
  for (uint32_t slot = slotOf(index, room); runState.dryRunGone[slot] != 0;
       slot = (slot + 1) & (room - 1)) {
    if (runState.dryRunGone[slot] == index) return 1;
  }
  return 0;
}

// Twice the room, or the first; 0 when the memory cannot be had (what goes from then on
// is not remembered, and its folder is not empty to the dry run).
int growGone() {
  const uint32_t room = runState.dryRunGoneRoom ? runState.dryRunGoneRoom * 2 : 1024;
  // The block's size must fit a size_t of 32 bits too.
  if (room < runState.dryRunGoneRoom || room > 0xFFFFFFFFu / sizeof(uint64_t)) return 0;
  uint64_t* table = NULL;
  if (!allocateZeroedBlock(room * sizeof(uint64_t), &table)) return 0;
  for (uint32_t i = 0; i < runState.dryRunGoneRoom; ++i) {
    if (runState.dryRunGone[i]) placeGone(table, room, runState.dryRunGone[i]);
  }
  releaseBlock(&runState.dryRunGone);
  runState.dryRunGone = table;
  runState.dryRunGoneRoom = room;
  return 1;
}

void noteGone(uint64_t index) {
  if (index == 0 || isGone(index)) return;
  if ((runState.dryRunGoneCount + 1) * 2 > runState.dryRunGoneRoom && !growGone()) return;
  placeGone(runState.dryRunGone, runState.dryRunGoneRoom, index);
  ++runState.dryRunGoneCount;
}

uint64_t indexOf(HANDLE item) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!item || !GetFileInformationByHandle(item, &information)) return 0;
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// 1 when a dry run has cleared the read-only attribute of `path`, as the run would have.
int clearedInDryRun(const char* path) {
  return runState.dryRunCleared && sameTextIgnoringCase(runState.dryRunCleared, path);
}

// 1 when the dry run has room to remember a clearing: a read-only file is refused only
// then, so that the policy's next look finds it cleared and the policy ends.
int roomToRememberClearing() {
  return runState.dryRunCleared || allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.dryRunCleared);
}

// The index of the item at `path`, not following a link; 0 when it cannot be read.
uint64_t indexAt(const char* path) {
  FileHandle item(CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL));
  return item.valid() ? indexOf(item.handle) : 0;
}

// The index the held item was read with (the one a listing gives), or, where none was
// read, the platform's answer for its handle.
uint64_t indexOf(const HeldItem& item) {
  const uint64_t index =
      (static_cast<uint64_t>(item.identity.indexHigh) << 32) | item.identity.indexLow;
  return index ? index : indexOf(item.handle);
}

// 1 when every item of the held folder is one the dry run removed: it would be empty.
int holdsOnlyGone(HANDLE folder) {
  FolderListing listing;
  if (!startListing(&listing, folder)) return 0;
  ListedEntry entry;
  while (nextListedEntry(&listing, &entry)) {
    if (!isGone(static_cast<uint64_t>(entry.id.QuadPart))) return 0;
  }
  return 1;
}

// The dry run's removal of the held folder: not there when it removed it already, not
// empty while it holds an item it did not remove, and removed otherwise.
DWORD removeHeldFolderInDryRun(const HeldItem& folder) {
  const uint64_t index = indexOf(folder);
  if (isGone(index)) return ERROR_FILE_NOT_FOUND;
  if (!holdsOnlyGone(folder.handle)) return ERROR_DIR_NOT_EMPTY;
  noteGone(index);
  return ERROR_SUCCESS;
}

// The record of a removed key or value: the root's handle value in decimal, a backslash, the
// key's path and, for a value, two backslashes and its name. 0 when it would not fit.
int formKeyRecord(HKEY root, const char* path, const char* value, char* record, size_t size) {
  char digits[12];
  unsignedDecimalText(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root)), digits);
  return copyText(record, size, digits) && appendText(record, size, "\\") &&
         appendText(record, size, path) &&
         (!value || (appendText(record, size, "\\\\") && appendText(record, size, value)));
}

int keyRecorded(const char* record) {
  for (uint32_t at = 0; at < runState.dryRunKeysUsed;) {
    const char* kept = runState.dryRunKeys + at;
    if (sameTextIgnoringCase(kept, record)) return 1;
    at += static_cast<uint32_t>(textLength(kept)) + 1;
  }
  return 0;
}

// Records the key (or value) as removed by the dry run; one that cannot be recorded (no
// memory) keeps its parent from looking empty.
void noteKeyGone(HKEY root, const char* path, const char* value) {
  if (!runState.dryRun) return;
  char record[2 * PATH_BUFFER_SIZE + 16];
  if (!formKeyRecord(root, path, value, record, sizeof record) || keyRecorded(record)) return;
  const uint32_t length = static_cast<uint32_t>(textLength(record)) + 1;
  if (runState.dryRunKeysUsed + length > runState.dryRunKeysRoom) {
    const uint32_t room = runState.dryRunKeysRoom * 2 + 4096;
    if (room < runState.dryRunKeysRoom) return;
    if (!(runState.dryRunKeys ? resizeBlock(room, &runState.dryRunKeys)
                              : allocateBlock(room, &runState.dryRunKeys)))
      return;
    runState.dryRunKeysRoom = room;
  }
  copyText(runState.dryRunKeys + runState.dryRunKeysUsed, length, record);
  runState.dryRunKeysUsed += length;
}

int keyGone(HKEY root, const char* path, const char* value) {
  char record[2 * PATH_BUFFER_SIZE + 16];
  return runState.dryRun && runState.dryRunKeysUsed &&
         formKeyRecord(root, path, value, record, sizeof record) && keyRecorded(record);
}

// 1 when every subkey and value of the open key `path` is one the dry run removed.
int holdsOnlyGoneKeys(HKEY key, HKEY root, const char* path) {
  char name[KEY_NAME_CHARS_A];
  char child[2 * PATH_BUFFER_SIZE];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    const LONG result = RegEnumKeyExA(key, i, name, &size, NULL, NULL, NULL, NULL);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || !copyText(child, sizeof child, path) ||
        !appendText(child, sizeof child, "\\") || !appendText(child, sizeof child, name) ||
        !keyGone(root, child, NULL))
      return 0;
  }
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    const LONG result = RegEnumValueA(key, i, name, &size, NULL, NULL, NULL, NULL);
    if (result == ERROR_NO_MORE_ITEMS) return 1;
    if (result != ERROR_SUCCESS || !keyGone(root, path, name)) return 0;
  }
}

const REGSAM TREE_ACCESS = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;

// Deletes the key open in `key` by its handle: what goes is the key that was opened and
// tested, never what its name leads to by then (RegDeleteKey would open the name again,
// following a link key into its target). The system's own deletion by handle (documented
// as ZwDeleteKey) has no Win32 form; it answers in NT status codes.
typedef LONG(WINAPI* DeleteKeyByHandle)(HANDLE);
typedef ULONG(WINAPI* StatusToError)(LONG);

LONG deleteKeyByHandle(HKEY key) {
  DeleteKeyByHandle deleteKey =
      reinterpret_cast<DeleteKeyByHandle>(systemEntry("ntdll.dll", "NtDeleteKey"));
  StatusToError toError =
      reinterpret_cast<StatusToError>(systemEntry("ntdll.dll", "RtlNtStatusToDosError"));
  if (!deleteKey || !toError) return ERROR_CALL_NOT_IMPLEMENTED;
  const LONG status = deleteKey(key);
  return status == 0 ? ERROR_SUCCESS : static_cast<LONG>(toError(status));
}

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
  if (isLinkKey(key)) return deleteKeyByHandle(key);
  WCHAR name[KEY_NAME_CHARS];
  for (;;) {
    DWORD size = KEY_NAME_CHARS;
    // The subkey just deleted is gone, so index 0 always gives the next one.
    LONG result = RegEnumKeyExW(key, 0, name, &size, NULL, NULL, NULL, NULL);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) result = deleteSubkeyTree(key, name);
    if (result != ERROR_SUCCESS) return result;
  }
  return deleteKeyByHandle(key);
}

const char* readOnlyAnswerWord(int answer) {
  if (answer == IDC_YES_TO_ALL) return "yes to all";
  if (answer == IDC_NO_TO_ALL) return "no to all";
  return answerWord(answer);
}

}  // namespace

int isLinkKey(HKEY key) {
  DWORD type = 0;
  return RegQueryValueExA(key, "SymbolicLinkValue", NULL, &type, NULL, NULL) == ERROR_SUCCESS &&
         type == REG_LINK;
}

int isFileLocked(const char* path) {
  Writability writability = checkWritability(path);
  if (writability == CHECK_FAILED) return 0;
  if (writability == WRITABLE) return !opensForWriting(path);
  setReadOnly(path, 0);
  if (checkWritability(path) == DENIED) return 1;
  int opened = opensForWriting(path);
  setReadOnly(path, 1);
  return !opened;
}

// For a writable file the run's own test, which changes nothing. A read-only file, whose
// attribute the run clears for its test, is opened for reading and deletion instead of
// writing, sharing reading only: a holder is found unless it shares deletion but not
// writing (or the other way round). Opening with DELETE access deletes nothing: only a
// disposition set afterwards would.
int isFileHeld(const char* path) {
  const Writability writability = checkWritability(path);
  if (writability == CHECK_FAILED) return 0;
  if (writability == WRITABLE) return !opensForWriting(path);
  FileHandle file(
      CreateFileA(path, GENERIC_READ | DELETE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
  return !file.valid() && isInUseError(GetLastError());
}

Writability writabilityEffect(const char* path) {
  const Writability writability = checkWritability(path);
  if (writability != DENIED || !runState.dryRun) return writability;
  if (clearedInDryRun(path)) return WRITABLE;
  return roomToRememberClearing() ? DENIED : WRITABLE;
}

int fileInUseEffect(const char* path) {
  return runState.dryRun ? isFileHeld(path) : isFileLocked(path);
}

CurrentFolderKeeper::CurrentFolderKeeper()
    : restore(runState.dryRun && readCurrentFolder(folder)) {}

CurrentFolderKeeper::~CurrentFolderKeeper() {
  if (restore) SetCurrentDirectoryA(folder);
}

void forgetDryRunRecord() {
  releaseBlock(&runState.dryRunGone);
  runState.dryRunGoneCount = 0;
  runState.dryRunGoneRoom = 0;
  releaseBlock(&runState.dryRunKeys);
  runState.dryRunKeysUsed = 0;
  runState.dryRunKeysRoom = 0;
  releaseBlock(&runState.dryRunCleared);
}

DWORD removeFileEffect(const char* path) {
  if (!runState.dryRun) return removeFileAt(path);
  HeldItem file;
  const DWORD error = testFileRemoval(path, &file);
  if (error) return error;
  const uint64_t index = indexOf(file);
  if (isGone(index)) return ERROR_FILE_NOT_FOUND;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !clearedInDryRun(path) && roomToRememberClearing())
    return ERROR_ACCESS_DENIED;
  noteGone(index);
  return ERROR_SUCCESS;
}

DWORD removeFreeFileEffect(const char* path) {
  HeldItem file;
  const DWORD error = openFreeFileAt(path, &file);
  return error ? error : deleteHeldEffect(&file);
}

DWORD deleteHeldEffect(HeldItem* item) {
  if (!runState.dryRun) return deleteHeldItem(item);
  const uint64_t index = indexOf(*item);
  if (isGone(index)) return ERROR_FILE_NOT_FOUND;
  noteGone(index);
  return ERROR_SUCCESS;
}

DWORD removeFolderEffect(const char* path) {
  if (!runState.dryRun) return removeFolderAt(path);
  HeldItem folder;
  const DWORD error = testFolderRemoval(path, &folder);
  return error ? error : removeHeldFolderInDryRun(folder);
}

DWORD removeHeldFolderEffect(const HeldItem& folder) {
  return runState.dryRun ? removeHeldFolderInDryRun(folder) : removeHeldFolder(folder);
}

int removedAlready(const HeldItem& item) {
  return runState.dryRun && runState.dryRunGoneCount && isGone(indexOf(item));
}

DWORD attributesEffect(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (!runState.dryRun || attributes == INVALID_FILE_ATTRIBUTES || !runState.dryRunGoneCount)
    return attributes;
  const DWORD error = GetLastError();
  if (isGone(indexAt(path))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(error);
  return attributes;
}

void setReadOnlyEffect(const char* path, int readOnly) {
  if (!runState.dryRun) {
    setReadOnly(path, readOnly);
  } else if (!readOnly && runState.dryRunCleared) {
    copyText(runState.dryRunCleared, PATH_BUFFER_SIZE, path);
  }
}

int scheduleAtRestartEffect(const char* path) {
  if (runState.dryRun) return 1;
  if (!MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) return 0;
  runState.restartPending = 1;
  return 1;
}

REGSAM changeAccess(REGSAM wanted) {
  // Enumerating too: the dry run lists a key to tell whether all it holds would go.
  return runState.dryRun ? KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS : wanted;
}

LONG deleteKeyTreeEffect(HKEY parent, const char* path, int* opened) {
  if (opened) *opened = 0;
  if (!path || !path[0]) return ERROR_BADKEY;
  // A key the dry run removed is not there to open, as it would not be for the run.
  if (keyGone(parent, path, NULL)) return ERROR_FILE_NOT_FOUND;
  RegistryKey key;
  const LONG result =
      RegOpenKeyExA(parent, path, REG_OPTION_OPEN_LINK, changeAccess(TREE_ACCESS), &key.key);
  if (result != ERROR_SUCCESS) return result;
  if (opened) *opened = 1;
  if (!runState.dryRun) return deleteHeldTree(key.key);
  noteKeyGone(parent, path, NULL);
  return ERROR_SUCCESS;
}

LONG deleteKeyByNameEffect(HKEY parent, const char* path) {
  if (!runState.dryRun) return RegDeleteKeyA(parent, path);
  RegistryKey key;
  if (keyGone(parent, path, NULL)) return ERROR_FILE_NOT_FOUND;
  const LONG result = RegOpenKeyExA(parent, path, 0, KEY_QUERY_VALUE, &key.key);
  if (result != ERROR_SUCCESS) return result;
  noteKeyGone(parent, path, NULL);
  return ERROR_SUCCESS;
}

int keyRemovedAlready(HKEY root, const char* path) {
  return keyGone(root, path, NULL);
}

int isEmptyKeyEffect(HKEY key, HKEY root, const char* path) {
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL,
                       NULL) != ERROR_SUCCESS)
    return 0;
  const int holdsSomething = subkeys != 0 || values != 0;
  // What holds something stays in a run, whatever it is; only the dry run looks further.
  if ((holdsSomething && !runState.dryRun) || isLinkKey(key)) return 0;
  return !holdsSomething || holdsOnlyGoneKeys(key, root, path);
}

LONG deleteHeldKeyEffect(HKEY key, HKEY root, const char* path) {
  if (!runState.dryRun) return deleteKeyByHandle(key);
  noteKeyGone(root, path, NULL);
  return ERROR_SUCCESS;
}

LONG deleteValueEffect(HKEY key, const char* name, HKEY root, const char* path) {
  if (!runState.dryRun) return RegDeleteValueA(key, name);
  const LONG result = RegQueryValueExA(key, name, NULL, NULL, NULL, NULL);
  if (result != ERROR_SUCCESS || !root) return result;
  if (keyGone(root, path, name)) return ERROR_FILE_NOT_FOUND;
  noteKeyGone(root, path, name);
  return ERROR_SUCCESS;
}

LONG deleteValueEffectWide(HKEY key, const WCHAR* name) {
  if (runState.dryRun) return RegQueryValueExW(key, name, NULL, NULL, NULL, NULL);
  return RegDeleteValueW(key, name);
}

LONG writeValueEffect(HKEY key, const char* name, DWORD type, const BYTE* bytes, DWORD size) {
  return runState.dryRun ? ERROR_SUCCESS : RegSetValueExA(key, name, 0, type, bytes, size);
}

LONG writeValueEffectWide(HKEY key, const WCHAR* name, DWORD type, const BYTE* bytes, DWORD size) {
  return runState.dryRun ? ERROR_SUCCESS : RegSetValueExW(key, name, 0, type, bytes, size);
}

void removeFontResourceEffect(const char* path) {
  if (runState.dryRun) return;
  RemoveFontResourceA(path);
  // Told without waiting for any window: one hung top-level window of any program would
  // otherwise hold the uninstall for ever.
  SendNotifyMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
}

BOOL startProcessEffect(const char* application, char* commandLine, int inheritHandles, DWORD flags,
                        const char* folder, STARTUPINFOA* startup, PROCESS_INFORMATION* process) {
  if (runState.dryRun) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return CreateProcessA(application, commandLine, NULL, NULL, inheritHandles ? TRUE : FALSE, flags,
                        NULL, folder, startup, process);
}

UINT startLegacyEffect(const char* command) {
  return runState.dryRun ? 0 : WinExec(command, SW_SHOW);
}

INT_PTR openDocumentEffect(const char* document, const char* folder) {
  if (runState.dryRun) return 0;
  return reinterpret_cast<INT_PTR>(ShellExecuteA(NULL, "open", document, NULL, folder, SW_SHOW));
}

BOOL makeFolderEffect(const char* path, SECURITY_ATTRIBUTES* attributes) {
  return !runState.dryRun && CreateDirectoryA(path, attributes);
}

HANDLE makeNewFileEffect(const char* path) {
  if (runState.dryRun) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL writeWholeEffect(HANDLE file, const char* text, DWORD length) {
  DWORD written = 0;
  return !runState.dryRun && WriteFile(file, text, length, &written, NULL) && written == length;
}

BOOL deleteFileByNameEffect(const char* path) {
  return !runState.dryRun && DeleteFileA(path);
}

BOOL removeFolderByNameEffect(const char* path) {
  return !runState.dryRun && RemoveDirectoryA(path);
}

int askReadOnlyEffect(const char* path) {
  const int shown = getMessage(MSG_READ_ONLY_QUESTION)[0] != '\0';
  if (runState.dryRun) {
    if (!shown) return IDC_YES_TO_ALL;
    logWouldAsk("read-only", path);
    return IDYES;
  }
  const int answer = askQuestion(path);
  logQuestion("read-only", path, shown ? readOnlyAnswerWord(answer) : "not shown");
  return answer;
}

int askYesNoEffect(const char* question, const char* subject, const char* text, UINT style) {
  if (!text[0]) return IDYES;
  if (runState.dryRun) {
    logWouldAsk(question, subject);
    return IDYES;
  }
  const int answer = showMessage(text, style);
  logQuestion(question, subject, answerWord(answer));
  return answer;
}
