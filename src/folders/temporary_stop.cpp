#include "temporary_stop.h"

#include <windows.h>

#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/system_entry.h"
#include "../base/system_folders.h"
#include "folder_identity.h"

namespace {

typedef DWORD(WINAPI* LongPathProc)(LPCSTR, LPSTR, DWORD);

// The long form of `path` in `longPath` (PATH_BUFFER_SIZE bytes), "" when the platform has
// no such call (before 98 and 2000) or cannot give it within 259 characters.
void readLongForm(const char* path, char* longPath) {
  longPath[0] = '\0';
  LongPathProc longForm =
      reinterpret_cast<LongPathProc>(systemEntry("kernel32.dll", "GetLongPathNameA"));
  if (!longForm) return;
  const DWORD n = longForm(path, longPath, PATH_BUFFER_SIZE);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) longPath[0] = '\0';
  stripTrailingBackslash(longPath);
}

int writtenAsIt(const TemporaryStop* stop, const char* path) {
  return (stop->path[0] && sameTextIgnoringCase(path, stop->path)) ||
         (stop->longPath[0] && sameTextIgnoringCase(path, stop->longPath));
}

}  // namespace

void findTemporaryStop(TemporaryStop* stop) {
  stop->path[0] = '\0';
  stop->longPath[0] = '\0';
  stop->identityKnown = 0;
  if (!getTemporaryFolder(stop->path)) return;
  stripTrailingBackslash(stop->path);
  readLongForm(stop->path, stop->longPath);
  stop->identityKnown = readFolderIdentity(stop->path, &stop->identity);
}

int isTemporaryFolderPath(const TemporaryStop* stop, const char* path) {
  if (writtenAsIt(stop, path)) return 1;
  if (!stop->identityKnown) return 0;
  // The index first, which costs a fiftieth of the whole identity: only a folder whose
  // index is the temporary folder's has its volume read.
  FolderIdentity index;
  if (!readFolderIndex(path, 1, &index, NULL) || !sameIndex(index, stop->identity)) return 0;
  FolderIdentity whole;
  return !readFolderIdentity(path, &whole) || sameIdentity(whole, stop->identity);
}

int isTemporaryFolderHeld(const TemporaryStop* stop, const char* path,
                          const FolderIdentity& identity, int volumeKnown) {
  if (writtenAsIt(stop, path)) return 1;
  return stop->identityKnown && sameIndex(identity, stop->identity) &&
         (!volumeKnown || identity.volume == stop->identity.volume);
}
