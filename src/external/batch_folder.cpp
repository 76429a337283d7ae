// The self-deletion batch file's own folder in the temporary folder. The temporary folder
// is writable by ordinary users (the user's own, or the Windows folder's for SYSTEM), and
// the interpreter reads a batch file again for every line: so the batch is written only
// into a folder this run makes, which only SYSTEM, the Administrators and an unelevated
// run's own user may change, and it is never an existing file. That access list is kept
// only by a volume that keeps access lists at all: on another (FAT, exFAT) anybody may
// rewrite the batch or remove its folder, so such a folder is never used.
#include <windows.h>
#include <sddl.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_entry.h"
#include "../base/system_folders.h"
#include "../effects/effects.h"
#include "batch_place.h"
#include "external_seams.h"

namespace {

enum { LAST_BATCH_NUMBER = 998, SID_TEXT_SIZE = 192 };

typedef BOOL(WINAPI* StringToDescriptorProc)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOL(WINAPI* SidToStringProc)(PSID, LPSTR*);
typedef BOOL(WINAPI* VolumeByHandleProc)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                         DWORD);
typedef BOOL(WINAPI* VolumePathProc)(LPCSTR, LPSTR, DWORD);
typedef UINT(WINAPI* FolderProc)(LPSTR, UINT);

// 1 when the process runs with an elevated token. Platforms without elevation (before
// Vista) answer 0: their users have no second, unelevated token.
int runsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return !runCountsAsUnelevated &&
         GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// The same for this process's own token.
int processRunsElevated() {
  FileHandle token(NULL);
  return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle) &&
         runsElevated(token.handle);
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

// The process's temporary folder, ending in a backslash, in `folder` (MAX_PATH bytes); 0
// when the platform gives none that fits.
int userTemporaryFolder(char* folder) {
  return getTemporaryFolder(folder) && addTrailingBackslash(folder, MAX_PATH);
}

// "<Windows folder>\Temp\" in `folder` (MAX_PATH bytes), the Windows folder shared by all
// users (not a terminal-server user's own copy of it); 0 when it does not fit. Only an
// elevated run asks, and elevation comes with platforms that have GetSystemWindowsDirectoryA.
int windowsTemporaryFolder(char* folder) {
  FolderProc windowsFolder =
      reinterpret_cast<FolderProc>(systemEntry("kernel32.dll", "GetSystemWindowsDirectoryA"));
  UINT n = windowsFolder ? windowsFolder(folder, MAX_PATH) : 0;
  return fitsWhole(n, MAX_PATH) && addTrailingBackslash(folder, MAX_PATH) &&
         appendText(folder, MAX_PATH, "Temp\\");
}

// "<temporary>delme<n>" in `folder`; 0 when it does not fit.
int formFolderPath(char* folder, const char* temporary, int number) {
  char name[16];
  return copyText(folder, MAX_PATH, temporary) &&
         formatNumbered(name, sizeof name, "delme%d", number) && appendText(folder, MAX_PATH, name);
}

// 1 when `path` is `folder` or lies below it, the ASCII letters folded.
int liesUnder(const char* path, const char* folder) {
  size_t n = 0;
  for (; folder[n]; ++n) {
    if (foldAscii(path[n]) != foldAscii(folder[n])) return 0;
  }
  return n > 0 && (path[n] == '\\' || path[n] == '\0' || folder[n - 1] == '\\');
}

// The file-system flags of the volume that holds the pinned folder; 0 when they cannot be
// read. Asked by the handle, so the answer is about the volume the folder is really on,
// also where the path goes through a mounted folder or a link to another volume (the root
// of the path's drive is then a different volume), and about the very folder that is
// pinned, not about whatever a second look-up of the path finds. Before Vista, which
// lacks that call, the volume is found from the path, mounted folders included.
DWORD volumeFlags(const BatchPlace* place) {
  VolumeByHandleProc byHandle = reinterpret_cast<VolumeByHandleProc>(
      systemEntry("kernel32.dll", "GetVolumeInformationByHandleW"));
  DWORD flags = 0;
  if (byHandle) return byHandle(place->pin, NULL, 0, NULL, NULL, &flags, NULL, 0) ? flags : 0;
  VolumePathProc volumePath =
      reinterpret_cast<VolumePathProc>(systemEntry("kernel32.dll", "GetVolumePathNameA"));
  char root[MAX_PATH];
  if (!volumePath || !volumePath(place->folder, root, MAX_PATH)) return 0;
  return GetVolumeInformationA(root, NULL, 0, NULL, NULL, &flags, NULL, 0) ? flags : 0;
}

// 1 when the pinned folder's volume keeps the access lists of its files and folders.
int keepsAccessLists(const BatchPlace* place) {
  if (noAccessListsUnder && liesUnder(place->folder, noAccessListsUnder)) return 0;
  return (volumeFlags(place) & FILE_PERSISTENT_ACLS) != 0;
}

enum FolderOutcome { FOLDER_TAKEN, FOLDER_MADE, FOLDER_NOT_PINNED };

// Makes the folder new: a name that exists already, as a file or a folder, is not used.
// It is then held open without delete sharing, so that nobody can rename it and put
// another in its place while the run and its interpreter use it. A folder that cannot be
// held is removed again, and the platform's error kept: that failure is the process's
// (no handles, no rights), not the name's, and another number would fail the same way.
FolderOutcome makeFolder(BatchPlace* place, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  if (!makeFolderEffect(place->folder, descriptor ? &attributes : NULL)) return FOLDER_TAKEN;
  place->pin = CreateFileA(place->folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (place->pin != INVALID_HANDLE_VALUE) return FOLDER_MADE;
  const DWORD error = GetLastError();
  removeFolderByNameEffect(place->folder);
  SetLastError(error);
  return FOLDER_NOT_PINNED;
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
  place->file = makeNewFileEffect(path);
  return place->file != INVALID_HANDLE_VALUE;
}

}  // namespace

int formatNumbered(char* out, size_t size, const char* pattern, int number) {
  char digits[12];
  decimalText(number, digits);
  out[0] = '\0';
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      if (!appendText(out, size, digits)) return 0;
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

const char* noAccessListsUnder = NULL;
int runCountsAsUnelevated = 0;

namespace {

// Makes the first new, pinned folder "<temporary>delme<n>"; 1 when done.
int makeNumberedFolder(BatchPlace* place, const char* temporary, PSECURITY_DESCRIPTOR descriptor) {
  for (int number = 1; number <= LAST_BATCH_NUMBER; ++number) {
    place->number = number;
    if (!formFolderPath(place->folder, temporary, number)) return 0;
    const FolderOutcome outcome = makeFolder(place, descriptor);
    if (outcome != FOLDER_TAKEN) return outcome == FOLDER_MADE;
  }
  return 0;
}

// The batch place in the temporary folder `temporary` (ending in a backslash).
BatchPlaceResult makeBatchPlaceIn(BatchPlace* place, const char* temporary,
                                  PSECURITY_DESCRIPTOR descriptor) {
  if (!makeNumberedFolder(place, temporary, descriptor)) return PLACE_NOT_MADE;
  // Platforms before NT have no access lists, and no users to keep apart.
  if (runState.isNt && !keepsAccessLists(place)) {
    releaseBatchPlace(place, 1);
    return PLACE_NO_ACCESS_LISTS;
  }
  if (createBatchIn(place)) return PLACE_MADE;
  releaseBatchPlace(place, 1);
  return PLACE_NOT_MADE;
}

}  // namespace

BatchPlaceResult makeBatchPlace(BatchPlace* place) {
  place->pin = INVALID_HANDLE_VALUE;
  place->file = INVALID_HANDLE_VALUE;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (runState.isNt && !(descriptor = batchFolderDescriptor())) return PLACE_NOT_MADE;
  char temporary[MAX_PATH];
  BatchPlaceResult result = userTemporaryFolder(temporary)
                                ? makeBatchPlaceIn(place, temporary, descriptor)
                                : PLACE_NOT_MADE;
  // The Windows temporary folder is the system's own: only an elevated run puts its batch
  // there. An unelevated one leaves no file in it, and does without self-deletion.
  if (result == PLACE_NO_ACCESS_LISTS && processRunsElevated() &&
      windowsTemporaryFolder(temporary)) {
    result = makeBatchPlaceIn(place, temporary, descriptor);
  }
  if (descriptor) LocalFree(descriptor);
  return result;
}

void releaseBatchPlace(BatchPlace* place, int remove) {
  if (place->file != INVALID_HANDLE_VALUE) CloseHandle(place->file);
  place->file = INVALID_HANDLE_VALUE;
  if (place->pin != INVALID_HANDLE_VALUE) CloseHandle(place->pin);
  place->pin = INVALID_HANDLE_VALUE;
  if (!remove) return;
  char path[MAX_PATH];
  if (formBatchPath(place, path)) deleteFileByNameEffect(path);
  removeFolderByNameEffect(place->folder);
}
