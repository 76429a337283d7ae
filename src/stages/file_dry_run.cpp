// The file stage of a dry run: each entry is looked at as the run would look at it, and
// what the run would do is logged. Nothing is changed: no file, folder, attribute, shared
// count, font or component, and no program is started.
#include "../base/action_log.h"
#include "../base/run_state.h"
#include "../data/messages.h"
#include "../data/records.h"
#include "files.h"
#include "fonts.h"
#include "removal_log.h"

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
  if (folderLeftAlone(path)) return;
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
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
  if (inUse && keepsActionLog(path)) return;
  if (!goesOnToRemoval(path, entry, inUse)) return;
  if (!present) {
    logAction(LOG_NOT_THERE, LOG_FILE, path, NULL);
    return;
  }
  reportRegistrations(path, entry->flags);
  if (wouldAskReadOnly(attributes, entry->flags)) logWouldAskReadOnly(path);
  logAction(inUse ? LOG_WOULD_SCHEDULE : LOG_WOULD_REMOVE, LOG_FILE, path,
            inUse ? "at restart" : NULL);
}
