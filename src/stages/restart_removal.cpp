#include "restart_removal.h"

#include <windows.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/exact_names.h"
#include "../base/held_items.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../data/records.h"
#include "../data/settings.h"
#include "../effects/effects.h"
#include "removal_log.h"

namespace {

// 1 when `path` is among the paths this run scheduled, in any ASCII letter case.
int isScheduled(const char* path) {
  if (!runState.restartPaths) return 0;
  uint32_t at = 0;
  while (at < runState.restartPathsUsed) {
    const char* remembered = runState.restartPaths + at;
    if (sameTextIgnoringCase(remembered, path)) return 1;
    at += static_cast<uint32_t>(textLength(remembered)) + 1;
  }
  return 0;
}

int haveRoomFor(const char* path) {
  return textLength(path) + 1 <= RESTART_PATHS_SIZE - runState.restartPathsUsed;
}

// Adds `path` to the scheduled paths; a path that no longer fits is not remembered, so
// its folder stays as it is.
void remember(const char* path) {
  if (!haveRoomFor(path)) return;
  if (!runState.restartPaths && !allocateWorkBlock(RESTART_PATHS_SIZE, &runState.restartPaths))
    return;
  char* end = runState.restartPaths + runState.restartPathsUsed;
  copyText(end, RESTART_PATHS_SIZE - runState.restartPathsUsed, path);
  runState.restartPathsUsed += static_cast<uint32_t>(textLength(path)) + 1;
}

// 1 when the listed item `name` (or its short name, `shortName`) of `folder` is a path this
// run scheduled. A name is joined only as the code page spells it exactly: a path that was
// scheduled names its item so.
int listedItemScheduled(const char* folder, const WCHAR* name, const WCHAR* shortName) {
  char text[PATH_BUFFER_SIZE];
  char entry[PATH_BUFFER_SIZE];
  const WCHAR* forms[] = {name, shortName};
  for (const WCHAR* form : forms) {
    if (form[0] && spellExactly(form, static_cast<int>(textLengthWide(form)), text, sizeof text) &&
        joinPath(entry, folder, text) && isScheduled(entry))
      return 1;
  }
  return 0;
}

int isWideDotEntry(const WCHAR* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// 1 when every entry of `folder` ("." and ".." aside) is a path this run scheduled; also
// for a folder that holds nothing. 0 when it cannot be listed. The entries are listed by
// the platform's own names, which the ANSI listing would spell with "?" where the code
// page has no letter for them.
int holdsOnlyScheduled(const char* folder) {
  char pattern[PATH_BUFFER_SIZE];
  WCHAR widePattern[PATH_BUFFER_SIZE];
  if (!joinPath(pattern, folder, "*") ||
      !MultiByteToWideChar(CP_ACP, 0, pattern, -1, widePattern, PATH_BUFFER_SIZE))
    return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widePattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  int only = 1;
  do {
    if (isWideDotEntry(found.cFileName)) continue;
    only = listedItemScheduled(folder, found.cFileName, found.cAlternateFileName);
  } while (only && FindNextFileW(search, &found));
  FindClose(search);
  return only;
}

// Hands `path` to the platform for deletion at the next restart; logs the outcome. The
// platform deletes by the path's text then, following whatever is there: an elevated run
// leaves it nothing on a way that someone else can change between now and the restart.
int scheduleAtRestart(const char* path, LogKind kind) {
  const DWORD refused = runState.elevated ? checkFoldersOnTheWay(path) : ERROR_SUCCESS;
  if (refused == ERROR_OPEN_FOLDER_ON_THE_WAY || refused == ERROR_LINK_IN_OPEN_FOLDER) {
    logAction(LOG_FAILED, kind, path, "not scheduled: folder others can change");
    return 0;
  }
  if (refused) {
    logRemoval(kind, path, refused);
    return 0;
  }
  if (!scheduleAtRestartEffect(path)) {
    logActionNumber(LOG_FAILED, kind, path, "error", GetLastError());
    return 0;
  }
  logAction(LOG_SCHEDULED, kind, path, "at restart");
  remember(path);
  return 1;
}

}  // namespace

// The platforms before NT have no deletion at restart that a program may ask for through
// this call: there the data's wish changes nothing.
int restartRemovalWanted() {
  return runState.isNt && (settingsFlags() & ST_RESTART_COMPLETES) != 0;
}

// A file entry that names a folder cannot be opened as a file, and so looks in use: it is
// never handed to the platform, which would remove the folder at the restart.
int scheduleFileAtRestart(const char* path, LogKind kind) {
  if (!restartRemovalWanted()) return 0;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    logActionNumber(LOG_FAILED, kind, path, "error", ERROR_DIRECTORY);
    return 0;
  }
  return scheduleAtRestart(path, kind);
}

int scheduleFolderAtRestart(const char* folder) {
  if (!runState.restartPending || !restartRemovalWanted()) return 0;
  char path[PATH_BUFFER_SIZE];
  if (!copyText(path, sizeof path, folder)) return 0;
  stripTrailingBackslash(path);
  // A folder scheduled once (as a directory entry, then again by the climb) is not
  // scheduled twice.
  if (isScheduled(path)) return 1;
  // One that could not be remembered would keep its own folder from being scheduled for
  // a reason the log could not show: when the room is gone, folders are left alone.
  if (!haveRoomFor(path) || !holdsOnlyScheduled(path)) return 0;
  return scheduleAtRestart(path, LOG_FOLDER);
}
