// Reference counts of files that several products share, kept by the platform under
// the SharedDLLs key with the file's full path as the value's name.
#include "../base/handle_guards.h"
#include "../base/memory.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../ui/message_box.h"
#include "files.h"

namespace {

const char SHARED_FILES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const UINT SHARED_FILE_QUESTION_STYLE = MB_YESNO | MB_ICONQUESTION;

// Lowers the count of `path` by one. Returns the go-ahead: withdrawn while the lowered
// count still names other products. A count is never lowered to 0 for a file in use.
int lowerSharedCount(HKEY key, const char* path, int goAhead) {
  int inUse = !goAhead;
  // A stored value shorter than four bytes replaces only the leading bytes of the 1.
  DWORD count = 1;
  DWORD type = 0;
  DWORD size = sizeof count;
  if (RegQueryValueExA(key, path, NULL, &type, reinterpret_cast<BYTE*>(&count), &size) !=
      ERROR_SUCCESS) {
    return goAhead;
  }
  if (count > 0) {
    --count;
    if (count > 0) goAhead = 0;
  }
  if (!(inUse && count == 0)) {
    RegSetValueExA(key, path, 0, type, reinterpret_cast<const BYTE*>(&count), size);
  }
  return goAhead;
}

// Asks whether the file that no product counts any more may go. No text, or no memory
// for it, asks nothing and lets it go.
int askSharedFileQuestion(const char* path) {
  char* text = NULL;
  if (!allocateZeroedBlock(MESSAGE_BUFFER_SIZE, &text)) return 1;
  formatMessage(text, MSG_SHARED_FILE_QUESTION, path);
  int goAhead = text[0] == '\0' || showMessage(text, SHARED_FILE_QUESTION_STYLE) == IDYES;
  releaseBlock(&text);
  return goAhead;
}

}  // namespace

int applySharedFileCount(const char* path, int goAhead) {
  RegistryKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_FILES_KEY, 0, KEY_ALL_ACCESS, &key.key) !=
      ERROR_SUCCESS) {
    key.key = NULL;
  }
  if (key.key) goAhead = lowerSharedCount(key.key, path, goAhead);
  if (goAhead) goAhead = askSharedFileQuestion(path);
  if (key.key && goAhead) RegDeleteValueA(key.key, path);
  return goAhead;
}
