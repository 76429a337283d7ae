// Self-deletion: a hidden batch program in a folder of its own deletes the program file
// once this process has ended, then the program's folder when it is empty; then its
// interpreter removes the batch file and its folder.
#include <windows.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../base/system_folders.h"
#include "../effects/effects.h"
#include "../base/folder_trust.h"
#include "../base/held_items.h"
#include "../folders/protected_folders.h"
#include "../folders/temporary_stop.h"
#include "batch_place.h"
#include "external.h"
#include "external_seams.h"

namespace {

enum { AREA_SIZE = 4 * PATH_BUFFER_SIZE };

// Appends a path in double quotes, each '%' doubled so that the interpreter takes it as
// it stands rather than as a variable.
int appendQuotedPath(char* text, size_t size, const char* path) {
  if (!appendText(text, size, "\"")) return 0;
  for (const char* p = path; *p; ++p) {
    if (*p == '%' && !appendText(text, size, "%")) return 0;
    if (!appendTextPart(text, size, p, 1)) return 0;
  }
  return appendText(text, size, "\"");
}

// The System folder (NT) or the Windows folder: where the interpreter and the ping
// program are.
int findSystemFolder(char* folder) {
  return runState.isNt ? getSystemFolder(folder) : getWindowsFolder(folder);
}

// What the batch text names: the program file, its folder ("" when it stays) and the
// folder's parents that go after it, as the batch text holds them.
struct BatchNames {
  char program[PATH_BUFFER_SIZE];
  char folder[PATH_BUFFER_SIZE];
  char parents[BATCH_PARENTS_SIZE];
};

// The names of the batch (findBatchFolder, findBatchParents). 0 when the program's own
// path cannot be written: the batch could do nothing then.
int findBatchNames(BatchNames* names) {
  if (!runState.exePath || !runState.exePath[0] || !batchPathText(runState.exePath, names->program))
    return 0;
  findBatchFolder(runState.exeFolder, names->folder);
  if (!names->folder[0] || !findBatchParents(runState.exeFolder, names->parents))
    names->parents[0] = '\0';
  return 1;
}

// The batch text in `area` (AREA_SIZE bytes) with the parents when they fit, else without
// them: a whole text that leaves folders in place, never one cut short. Its length (0
// when not even that fits), and in `parentsNamed` whether the parents are in it.
int formBatchOf(char* area, const BatchNames* names, const char* ping, int number,
                int* parentsNamed) {
  const char* folder = names->folder[0] ? names->folder : NULL;
  *parentsNamed = folder && names->parents[0];
  int length = 0;
  if (*parentsNamed)
    length = formBatchText(area, AREA_SIZE, names->program, folder, names->parents, ping, number);
  if (length == 0) {
    *parentsNamed = 0;
    length = formBatchText(area, AREA_SIZE, names->program, folder, NULL, ping, number);
  }
  return length;
}

// One line for each folder the batch removes when it is empty: the program's folder and,
// when `parentsNamed`, its parents, named by the paths the run knows them by (the batch
// holds their short forms). `outcome` is "scheduled" for a run, "would remove if empty"
// for a dry run.
void logBatchFolders(LogOutcome outcome, const BatchNames* names, int parentsNamed) {
  if (!names->folder[0]) return;
  char path[PATH_BUFFER_SIZE];
  if (!copyText(path, sizeof path, runState.exeFolder)) return;
  stripTrailingBackslash(path);
  logAction(outcome, LOG_FOLDER, path, "self-deletion");
  if (!parentsNamed) return;
  for (const char* parent = names->parents; parent[0]; parent += textLength(parent) + 1) {
    if (!cutAtLastBackslash(path)) return;
    logAction(outcome, LOG_FOLDER, path, "self-deletion");
  }
}

// 1 when the folder is a link, or its attributes cannot be read. The path has no trailing
// backslash, so the platform gives the attributes of the link itself, not of its target.
int isLinkOrUnknown(const char* folder) {
  const DWORD attributes = GetFileAttributesA(folder);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Writes the whole text; 0 when any of it did not reach the file.
int writeWhole(HANDLE file, const char* text, DWORD length) {
  return writeWholeEffect(file, text, length);
}

// Starts the interpreter hidden in the folder above the batch folder (the temporary
// folder), and lets it run on its own. Its console host, where the platform starts one
// from the interpreter's folder, then holds no folder that is to go.
int startHidden(const char* interpreter, char* commandLine, const char* batchFolder) {
  char folder[PATH_BUFFER_SIZE];
  if (!copyText(folder, sizeof folder, batchFolder)) return 0;
  char* cut = lastBackslash(folder);
  if (!cut) return 0;
  cut[cut == folder + 2 ? 1 : 0] = '\0';  // "C:\delme1" gives "C:\"
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  ProcessHandles started;
  return startProcessEffect(interpreter, commandLine, 0, 0, folder, &startup, &started.info) != 0;
}

// The platform's last error, or `otherwise` when it has none to give.
DWORD lastErrorOr(DWORD otherwise) {
  const DWORD error = GetLastError();
  return error ? error : otherwise;
}

// Writes the batch text and starts its interpreter. 0 when it started; otherwise the
// platform's error, and the batch is of no use and is to go: a text that would not fit, or
// did not reach the file whole, is never run. `parentsNamed` as formBatchOf gives it.
DWORD writeAndStart(BatchPlace* place, const char* systemFolder, const BatchNames* names,
                    int* parentsNamed) {
  char ping[PATH_BUFFER_SIZE];
  char interpreter[PATH_BUFFER_SIZE];
  char area[AREA_SIZE];
  if (!joinPath(ping, systemFolder, "ping.exe") ||
      !joinPath(interpreter, systemFolder, runState.isNt ? "cmd.exe" : "command.com")) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  int length = formBatchOf(area, names, ping, place->number, parentsNamed);
  if (length == 0) return ERROR_FILENAME_EXCED_RANGE;
  // A write that stops short without an error ran out of room.
  const DWORD error = writeWhole(place->file, area, static_cast<DWORD>(length))
                          ? ERROR_SUCCESS
                          : lastErrorOr(ERROR_HANDLE_DISK_FULL);
  CloseHandle(place->file);
  place->file = INVALID_HANDLE_VALUE;
  if (error) return error;
  if (!formInterpreterLine(area, AREA_SIZE, interpreter, place->number))
    return ERROR_FILENAME_EXCED_RANGE;
  return startHidden(interpreter, area, place->folder) ? ERROR_SUCCESS
                                                       : lastErrorOr(ERROR_FILE_NOT_FOUND);
}

// "started self-deletion <batch path>", or "not started self-deletion (error N)".
void logSelfDeletion(const BatchPlace* place, DWORD error) {
  if (error) {
    const char* subject = "self-deletion";
    logNotStarted(&subject, 1, error);
    return;
  }
  char number[16];
  formatNumbered(number, sizeof number, "%d", place->number);
  const char* parts[] = {"started self-deletion ", place->folder, "\\delme", number, ".bat"};
  logParts(parts, 5);
}

// A dry run's self-deletion: the batch is neither made nor started, but its text is formed
// as the run would form it, so that the folders it names are those the run's would name.
void previewSelfDeletion(const char* systemFolder) {
  const char* parts[] = {"would start self-deletion"};
  logParts(parts, 1);
  BatchNames names;
  char ping[PATH_BUFFER_SIZE];
  char area[AREA_SIZE];
  int parentsNamed = 0;
  if (!findBatchNames(&names) || !joinPath(ping, systemFolder, "ping.exe") ||
      !formBatchOf(area, &names, ping, 1, &parentsNamed))
    return;
  logBatchFolders(LOG_REMOVED_IF_EMPTY, &names, parentsNamed);
}

// The parent of `child` in `parent`, both without a trailing backslash; 0 when `child` has
// none (a drive root, a bare name).
int parentOf(const char* child, char* parent) {
  if (!copyText(parent, PATH_BUFFER_SIZE, child) || !cutAtLastBackslash(parent)) return 0;
  return parent[0] && !(parent[1] == ':' && parent[2] == '\0');
}

// 1 when the held folder holds exactly one item (the folder below it in the chain, which
// is there: the program's folder holds the running program, and each parent above was
// held open as the folder below the next).
int holdsOneItem(const HeldItem& folder) {
  FolderListing listing;
  if (!startListing(&listing, folder.handle)) return 0;
  ListedEntry entry;
  if (!nextListedEntry(&listing, &entry) || !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  return !nextListedEntry(&listing, &entry);
}

// 1 when the batch may remove `parent` after the folder below it: see findBatchParents.
// Its batch text in `text` (MAX_PATH bytes).
int mayRemoveParent(char* parent, const TemporaryStop* temporary, char* text) {
  HeldItem held;
  if (openFolderAt(parent, FILE_LIST_DIRECTORY, &held) != ERROR_SUCCESS) return 0;
  if (isProtectedRemovalTarget(parent)) return 0;
  if (isTemporaryFolderHeld(temporary, parent, held.identity, held.volumeKnown)) return 0;
  if (!holdsOneItem(held)) return 0;
  if (runState.elevated && checkFoldersOnTheWay(parent) != ERROR_SUCCESS) return 0;
  return batchPathText(parent, text);
}

}  // namespace

int batchPathText(const char* path, char* out) {
  char shortForm[PATH_BUFFER_SIZE];
  DWORD n = GetShortPathNameA(path, shortForm, PATH_BUFFER_SIZE);
  if (!fitsWhole(n, PATH_BUFFER_SIZE)) {
    // No short form: the long one, which the batch text quotes.
    if (!copyText(shortForm, sizeof shortForm, path)) return 0;
  }
  for (const char* p = shortForm; *p; ++p) {
    if (*p == '?' || *p == '*') return 0;
  }
  WCHAR wide[PATH_BUFFER_SIZE];
  if (!MultiByteToWideChar(CP_ACP, 0, shortForm, -1, wide, PATH_BUFFER_SIZE)) return 0;
  // Without a best fit: a character written as a look-alike would name another file.
  BOOL substituted = FALSE;
  int made = WideCharToMultiByte(CP_OEMCP, runState.isNt ? WC_NO_BEST_FIT_CHARS : 0, wide, -1, out,
                                 PATH_BUFFER_SIZE, NULL, &substituted);
  return made != 0 && !substituted;
}

void findBatchFolder(const char* exeFolder, char* folder) {
  folder[0] = '\0';
  char path[PATH_BUFFER_SIZE];
  if (!copyText(path, sizeof path, exeFolder)) return;
  stripTrailingBackslash(path);
  TemporaryStop temporary;
  findTemporaryStop(&temporary);
  // An all-users Startup folder holding only the program must stay, and so must the
  // temporary folder, which the protected folders leave out.
  if (isProtectedRemovalTarget(path) || isLinkOrUnknown(path) ||
      isTemporaryFolderPath(&temporary, path) || !batchPathText(path, folder))
    folder[0] = '\0';
}

int findBatchParents(const char* exeFolder, char* parents) {
  parents[0] = '\0';
  if (!handleCallsAvailable()) return 0;
  char child[PATH_BUFFER_SIZE];
  if (!copyText(child, sizeof child, exeFolder)) return 0;
  stripTrailingBackslash(child);
  TemporaryStop temporary;
  findTemporaryStop(&temporary);
  size_t used = 0;
  int count = 0;
  char parent[PATH_BUFFER_SIZE];
  char text[MAX_PATH];
  while (parentOf(child, parent) && mayRemoveParent(parent, &temporary, text)) {
    const size_t length = textLength(text);
    // Room for this text, its terminator and the list's empty one.
    if (used + length + 2 > BATCH_PARENTS_SIZE) break;
    copyText(parents + used, BATCH_PARENTS_SIZE - used, text);
    used += length + 1;
    parents[used] = '\0';
    ++count;
    copyText(child, sizeof child, parent);
  }
  return count;
}

int formBatchText(char* text, size_t size, const char* program, const char* folder,
                  const char* parents, const char* ping, int number) {
  // About a minute of tries, one a second: a file that can never go (no right to delete
  // it, a read-only medium) does not keep the batch program running.
  const char* giveUp =
      "if \"%tries%\"==\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" goto "
      "Done\r\n";
  int fits = copyText(text, size, "@echo off\r\nset tries=\r\n:Repeat\r\ndel ") &&
             appendQuotedPath(text, size, program) && appendText(text, size, "\r\nif not exist ") &&
             appendQuotedPath(text, size, program) &&
             appendText(text, size, " goto Done\r\nset tries=%tries%x\r\n") &&
             appendText(text, size, giveUp) && appendQuotedPath(text, size, ping) &&
             appendText(text, size, " -n 2 127.0.0.1 >nul\r\ngoto Repeat\r\n:Done\r\n");
  if (fits && folder) {
    fits = appendText(text, size, "rmdir ") && appendQuotedPath(text, size, folder) &&
           appendText(text, size, "\r\n");
    // Deepest first: each parent is empty only once the folder below it has gone.
    for (const char* parent = parents; fits && parent && parent[0];
         parent += textLength(parent) + 1) {
      fits = appendText(text, size, "rmdir ") && appendQuotedPath(text, size, parent) &&
             appendText(text, size, "\r\n");
    }
  }
  if (fits && !runState.isNt) {
    // command.com chains no commands: the batch deletes itself last, and its folder stays.
    char self[32];
    fits = formatNumbered(self, sizeof self, "del delme%d\\delme%d.bat\r\n", number) &&
           appendText(text, size, self);
  }
  return fits ? static_cast<int>(textLength(text)) : 0;
}

int formInterpreterLine(char* line, size_t size, const char* interpreter, int number) {
  // On NT the interpreter enters the batch folder, which it then holds against renaming,
  // runs the batch to its end (call returns), and only then, outside the folder, removes
  // the batch file and the folder: cmd holds a folder it is in, and Wine's cmd also the
  // batch file it runs. Nothing of the batch is read once its folder is left. When the
  // folder cannot be entered (it is gone), nothing runs: a "delme<n>.bat" beside it, in
  // the temporary folder that every user may write, is never called. "&&" says so; the
  // errorlevel test says it again for an interpreter that runs what follows "&&" anyway
  // (Wine's, whose failed cd sets errorlevel 1), and never stops a cd that worked: a new
  // interpreter without AutoRun starts at errorlevel 0.
  const char* tail = runState.isNt ? " /D /E:ON /V:OFF /C cd delme%d && if not errorlevel 1 ("
                                     "call .\\delme%d.bat & cd .. & del delme%d\\delme%d.bat & "
                                     "rd delme%d)"
                                   : " /C delme%d\\delme%d.bat";
  char text[192];
  line[0] = '\0';
  return appendQuotedPath(line, size, interpreter) &&
         formatNumbered(text, sizeof text, tail, number) && appendText(line, size, text);
}

void scheduleSelfDeletion() {
  char systemFolder[PATH_BUFFER_SIZE];
  if (runState.dryRun) {
    if (findSystemFolder(systemFolder)) previewSelfDeletion(systemFolder);
    return;
  }
  BatchPlace place;
  const BatchPlaceResult made =
      findSystemFolder(systemFolder) ? makeBatchPlace(&place) : PLACE_NOT_MADE;
  if (made == PLACE_NO_ACCESS_LISTS) {
    countSummaryLine(SUMMARY_FAILED);
    const char* parts[] = {"not started self-deletion (no temporary folder with access lists)"};
    logParts(parts, 1);
    return;
  }
  if (made != PLACE_MADE) {
    logSelfDeletion(&place, lastErrorOr(ERROR_FILENAME_EXCED_RANGE));
    return;
  }
  // The folder stays pinned until the process ends, by which time the interpreter holds
  // it as its current folder.
  BatchNames names;
  int parentsNamed = 0;
  const DWORD error = findBatchNames(&names)
                          ? writeAndStart(&place, systemFolder, &names, &parentsNamed)
                          : ERROR_FILENAME_EXCED_RANGE;
  logSelfDeletion(&place, error);
  if (error) {
    releaseBatchPlace(&place, 1);
    return;
  }
  logBatchFolders(LOG_SCHEDULED, &names, parentsNamed);
}
