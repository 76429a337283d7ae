// The file stage of a dry run: each entry is looked at as the run would look at it, and
// what the run would do is logged. Nothing is changed: no file, folder, attribute, shared
// count, font or component, and no program is started.
#include "../base/action_log.h"
#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "../folders/folder_identity.h"
#include "../folders/protected_folders.h"
#include "files.h"
#include "fonts.h"
#include "restart_removal.h"

namespace {

void logWouldAskReadOnly(const char* path) {
  const char* parts[] = {"would ask read-only ", path};
  logParts(parts, 2);
}

// The registrations that go before the file does: a font's only when the platform holds
// one for this file.
void reportRegistrations(const char* path, uint8_t flags) {
  if ((flags & FE_FONT) && fontRegistered(path)) logAction(LOG_WOULD_REMOVE, LOG_FONT, path, NULL);
  if (flags & FE_COM_SERVER) logAction(LOG_WOULD_REMOVE, LOG_COMPONENT, path, NULL);
}

// The run asks about a read-only file when the data has a question for it and the user
// has not answered for all files yet; a font or a component goes without asking.
int wouldAskReadOnly(DWORD attributes, uint8_t flags) {
  return (attributes & FILE_ATTRIBUTE_READONLY) && !(flags & (FE_FONT | FE_COM_SERVER)) &&
         runState.readOnlyDecision == ASK && getMessage(MSG_READ_ONLY_QUESTION)[0] != '\0';
}

}  // namespace

void reportDirectoryEntry(char* path) {
  char folder[PATH_BUFFER_SIZE];
  if (isFolderLink(path)) {
    logAction(LOG_WOULD_SKIP, LOG_FOLDER, path, "link");
  } else if (isProtectedRemovalTarget(path)) {
    nameProtectedFolder(path, folder);
    logProtected(LOG_WOULD_SKIP, LOG_FOLDER, path, folder);
  } else if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
    // Whether it will be empty depends on the removals before it, which did not happen.
    logAction(LOG_WOULD_REMOVE_IF_EMPTY, LOG_FOLDER, path, NULL);
  } else {
    logAction(LOG_NOT_THERE, LOG_FOLDER, path, NULL);
  }
}

void reportFileEntry(const char* path, const FileEntry* entry) {
  const DWORD attributes = GetFileAttributesA(path);
  const int present = attributes != INVALID_FILE_ATTRIBUTES;
  const int inUse = present && isFileHeld(path);
  const int staysInUse = inUse && !restartRemovalWanted();
  SharedCountResult shared = staysInUse ? SHARED_IN_USE : SHARED_GOES;
  if (entry->flags & FE_SHARED) shared = reportSharedFileCount(path, staysInUse);
  if (shared == SHARED_STAYS) return;
  if (shared == SHARED_IN_USE) {
    logAction(LOG_WOULD_SKIP, LOG_FILE, path, "in use");
    return;
  }
  if (!present) {
    logAction(LOG_NOT_THERE, LOG_FILE, path, NULL);
    return;
  }
  reportRegistrations(path, entry->flags);
  if (wouldAskReadOnly(attributes, entry->flags)) logWouldAskReadOnly(path);
  logAction(inUse ? LOG_WOULD_SCHEDULE : LOG_WOULD_REMOVE, LOG_FILE, path,
            inUse ? "at restart" : NULL);
}
