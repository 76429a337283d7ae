// The self-deletion batch file's own folder in the temporary folder. The temporary folder
// is writable by ordinary users (the user's own, or the Windows folder's for SYSTEM), and
// the interpreter reads a batch file again for every line: so the batch is written only
// into a folder this run makes, which only SYSTEM, the Administrators and an unelevated
// run's own user may change, and it is never an existing file.
#include <windows.h>
#include <sddl.h>

#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "external.h"

namespace {

enum { LAST_BATCH_NUMBER = 998, SID_TEXT_SIZE = 192 };

typedef BOOL(WINAPI* StringToDescriptorProc)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOL(WINAPI* SidToStringProc)(PSID, LPSTR*);

// 1 when the process runs with an elevated token. Platforms without elevation (before
// Vista) answer 0: their users have no second, unelevated token.
int runsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// Appends "(A;OICI;FA;;;<user>)" for the process's user; 1 when done.
int appendUserEntry(char* text, size_t size, HANDLE token) {
  SidToStringProc sidToString =
      reinterpret_cast<SidToStringProc>(systemEntry("advapi32.dll", "ConvertSidToStringSidA"));
  union {
    TOKEN_USER user;
    BYTE bytes[SID_TEXT_SIZE];
  } owner;
  DWORD got = 0;
  char* sid = NULL;
  if (!sidToString || !GetTokenInformation(token, TokenUser, &owner, sizeof owner, &got) ||
      !sidToString(owner.user.User.Sid, &sid)) {
    return 0;
  }
  int fits = appendText(text, size, "(A;OICI;FA;;;") && appendText(text, size, sid) &&
             appendText(text, size, ")");
  LocalFree(sid);
  return fits;
}

// "<temp>\delme<n>" in `folder`; 0 when it does not fit.
int formFolderPath(char* folder, int number) {
  DWORD n = GetTempPathA(MAX_PATH, folder);
  char name[16];
  return n != 0 && n < MAX_PATH && addTrailingBackslash(folder, MAX_PATH) &&
         formatNumbered(name, sizeof name, "delme%d", number) && appendText(folder, MAX_PATH, name);
}

// Makes the folder new: a name that exists already, as a file or a folder, is not used.
// It is then held open without delete sharing, so that nobody can rename it and put
// another in its place while the run and its interpreter use it.
int makeFolder(BatchPlace* place, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  if (!CreateDirectoryA(place->folder, descriptor ? &attributes : NULL)) return 0;
  place->pin = CreateFileA(place->folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  return 1;
}

// "<folder>\delme<n>.bat" in `path` (MAX_PATH bytes); 0 when it does not fit.
int formBatchPath(const BatchPlace* place, char* path) {
  char name[16];
  return copyText(path, MAX_PATH, place->folder) && appendText(path, MAX_PATH, "\\") &&
         formatNumbered(name, sizeof name, "delme%d.bat", place->number) &&
         appendText(path, MAX_PATH, name);
}

// Creates "delme<n>.bat" in the new folder, never over an existing file.
int createBatchIn(BatchPlace* place) {
  char path[MAX_PATH];
  if (!formBatchPath(place, path)) return 0;
  place->file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  return place->file != INVALID_HANDLE_VALUE;
}

}  // namespace

int formatNumbered(char* out, size_t size, const char* pattern, int number) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  out[0] = '\0';
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      for (int i = n - 1; i >= 0; --i) {
        if (!appendTextPart(out, size, &digits[i], 1)) return 0;
      }
      ++p;
    } else if (!appendTextPart(out, size, p, 1)) {
      return 0;
    }
  }
  return 1;
}

PSECURITY_DESCRIPTOR batchFolderDescriptor() {
  StringToDescriptorProc toDescriptor = reinterpret_cast<StringToDescriptorProc>(
      systemEntry("advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA"));
  FileHandle token(NULL);
  if (!toDescriptor || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle))
    return NULL;
  // Protected from the temporary folder's inherited entries: SYSTEM and the Administrators,
  // inherited by the batch file.
  char text[3 * SID_TEXT_SIZE];
  int formed = copyText(text, sizeof text, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") &&
               (runsElevated(token.handle) || appendUserEntry(text, sizeof text, token.handle));
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!formed || !toDescriptor(text, SDDL_REVISION_1, &descriptor, NULL)) return NULL;
  return descriptor;
}

int makeBatchPlace(BatchPlace* place) {
  place->pin = INVALID_HANDLE_VALUE;
  place->file = INVALID_HANDLE_VALUE;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  // Platforms before NT have no access lists.
  if (runState.isNt && !(descriptor = batchFolderDescriptor())) return 0;
  int made = 0;
  for (int number = 1; number <= LAST_BATCH_NUMBER && !made; ++number) {
    place->number = number;
    if (!formFolderPath(place->folder, number)) break;
    made = makeFolder(place, descriptor);
  }
  if (descriptor) LocalFree(descriptor);
  if (!made) return 0;
  if (createBatchIn(place)) return 1;
  releaseBatchPlace(place, 1);
  return 0;
}

void releaseBatchPlace(BatchPlace* place, int remove) {
  if (place->file != INVALID_HANDLE_VALUE) CloseHandle(place->file);
  place->file = INVALID_HANDLE_VALUE;
  if (place->pin != INVALID_HANDLE_VALUE) CloseHandle(place->pin);
  place->pin = INVALID_HANDLE_VALUE;
  if (!remove) return;
  char path[MAX_PATH];
  if (formBatchPath(place, path)) DeleteFileA(path);
  RemoveDirectoryA(place->folder);
}
