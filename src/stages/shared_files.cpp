// Reference counts of files that several products share, kept by the platform under
// the SharedDLLs key with the file's full path as the value's name.
#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/held_items.h"
#include "../base/run_state.h"
#include "../base/memory.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../effects/effects.h"
#include "files.h"

namespace {

const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const UINT SHARED_FILE_QUESTION_STYLE = MB_YESNO | MB_ICONQUESTION;

// A file's count as stored, the count once lowered by one, and the name it is stored
// under: the path as the data composed it, or its long form.
struct SharedCount {
  DWORD stored;
  DWORD lowered;
  DWORD type;
  DWORD size;
  int underLongForm;
  WCHAR longForm[PATH_BUFFER_SIZE];
};

// The long form of `path` in `longForm` (PATH_BUFFER_SIZE characters), on NT: the path as
// an installer writes a count's name, each folder by its own name, where the program
// spells one by its short name (a folder named in a script the code page cannot spell).
// 0 when the file is not there or the long form is the path itself.
int longFormOf(const char* path, WCHAR* longForm) {
  if (!runState.isNt) return 0;
  WCHAR wide[PATH_BUFFER_SIZE];
  if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, PATH_BUFFER_SIZE)) return 0;
  const DWORD n = GetLongPathNameW(wide, longForm, PATH_BUFFER_SIZE);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) return 0;
  return n != textLengthWide(wide) || !sameWideText(longForm, wide, n);
}

int queryCount(HKEY key, const char* path, SharedCount* count) {
  count->stored = 1;
  count->type = 0;
  count->size = sizeof count->stored;
  BYTE* bytes = reinterpret_cast<BYTE*>(&count->stored);
  if (count->underLongForm)
    return RegQueryValueExW(key, count->longForm, NULL, &count->type, bytes, &count->size) ==
           ERROR_SUCCESS;
  return RegQueryValueExA(key, path, NULL, &count->type, bytes, &count->size) == ERROR_SUCCESS;
}

// Reads the count of `path`, stored under its long form or as the path is written: a
// count missed under one form is not taken for no count while the other may hold it.
// 0 when the file has no count the stage can read (no value, or one larger than a count).
// A stored value shorter than four bytes replaces only the leading bytes of the 1.
int readSharedCount(HKEY key, const char* path, SharedCount* count) {
  if (!key) return 0;
  count->underLongForm = longFormOf(path, count->longForm);
  if (!queryCount(key, path, count)) {
    if (!count->underLongForm) return 0;
    count->underLongForm = 0;
    if (!queryCount(key, path, count)) return 0;
  }
  count->lowered = count->stored > 0 ? count->stored - 1 : 0;
  return 1;
}

LONG writeCount(HKEY key, const char* path, const SharedCount& count) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&count.lowered);
  if (count.underLongForm)
    return writeValueEffectWide(key, count.longForm, count.type, bytes, count.size);
  return writeValueEffect(key, path, count.type, bytes, count.size);
}

// Lowers the count by one in the registry, logging it. A count is never lowered to 0 for
// a file in use, which stays.
void writeLoweredCount(HKEY key, const char* path, const SharedCount& count, int inUse) {
  if (inUse && count.lowered == 0) return;
  const LONG result = writeCount(key, path, count);
  if (result != ERROR_SUCCESS) {
    logActionNumber(LOG_FAILED, LOG_SHARED_COUNT, path, "error", static_cast<uint32_t>(result));
  } else if (count.stored > 0) {
    logActionNumber(LOG_LOWERED, LOG_SHARED_COUNT, path, "shared count now", count.lowered);
  }
}

// Asks whether the file that no product counts any more may go. No text, or no memory
// for it, asks nothing and lets it go.
int askSharedFileQuestion(const char* path) {
  char* text = NULL;
  if (!allocateZeroedBlock(MESSAGE_BUFFER_SIZE, &text)) return 1;
  formatMessage(text, MSG_SHARED_FILE_QUESTION, path);
  const int goAhead =
      askYesNoEffect("shared file", path, text, SHARED_FILE_QUESTION_STYLE) == IDYES;
  releaseBlock(&text);
  return goAhead;
}

void removeCountValue(HKEY key, const char* path, const SharedCount& count) {
  const LONG result = count.underLongForm ? deleteValueEffectWide(key, count.longForm)
                                          : deleteValueEffect(key, path);
  if (result == ERROR_SUCCESS) {
    logAction(LOG_REMOVED, LOG_SHARED_COUNT, path, NULL);
  } else if (result != ERROR_FILE_NOT_FOUND) {
    logActionNumber(LOG_FAILED, LOG_SHARED_COUNT, path, "error", static_cast<uint32_t>(result));
  }
}

// Opens the SharedDLLs key with `access`; leaves `key` empty when it cannot.
void openSharedFilesKey(REGSAM access, RegistryKey* key) {
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, access, &key->key) != ERROR_SUCCESS) {
    key->key = NULL;
  }
}

}  // namespace

SharedCountResult applySharedFileCount(const char* path, int inUse) {
  RegistryKey key;
  openSharedFilesKey(changeAccess(KEY_ALL_ACCESS), &key);
  SharedCount count;
  const int counted = readSharedCount(key.key, path, &count);
  if (counted) {
    writeLoweredCount(key.key, path, count, inUse);
    if (count.lowered > 0) {
      logActionNumber(LOG_KEPT, LOG_FILE, path, "shared count now", count.lowered);
      return SHARED_STAYS;
    }
  }
  if (inUse) return SHARED_IN_USE;
  if (!askSharedFileQuestion(path)) {
    logAction(LOG_DECLINED, LOG_FILE, path, "shared");
    return SHARED_STAYS;
  }
  if (key.key) removeCountValue(key.key, path, count);
  return SHARED_GOES;
}
