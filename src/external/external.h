// What the run starts outside itself: the product's pre-uninstall program, the
// finishing page, and the batch file that removes the program after it has ended.
#ifndef DRAVELIX_EXTERNAL_EXTERNAL_H
#define DRAVELIX_EXTERNAL_EXTERNAL_H

#include <windows.h>
#include <stddef.h>

// Starts the pre-uninstall command of the settings, and waits for it when they ask to.
// Nothing with "/X"; a dry run starts nothing and logs the command line it would run.
void runPreUninstallCommand();

// Starts "\"program\" arguments" with the program's folder as the current folder, which is
// put back afterwards; with `wait`, returns only after the program has ended and serves
// this program's windows meanwhile. 1 when started, 0 when it could not be (also when the
// program path or the command line would not fit their areas). Logs the start and how it
// ended. A dry run starts nothing: it logs "would start <line>" and returns 0.
int runCommand(const char* program, const char* arguments, int wait);

// Opens the document with the shell, or with the open command of the extension's type, and
// logs whether it opened. A dry run opens nothing: it logs "would open page <document>".
void openFinishingPage(const char* document, const char* extension);

// The working folder for opening a document: the document's folder, cut out of a copy in
// `area` (520 bytes), or null for a web address ("http://" or "https://" in any letter
// case) or a path without a backslash. 0 when the document does not fit the area: it is
// then not opened at all.
int findPageFolder(const char* document, char* area, const char** folder);

// Reads the default value of a key into `output` (at least 260 bytes). 0 when done; else
// the platform's error code, and `output` is unchanged: the key could not be opened, or
// its value is missing or longer than 259 characters.
LONG readDefaultValue(HKEY root, const char* subKey, char* output);

// Starts a hidden batch program that deletes the program file and its folder once the
// process has ended, and the folder's parents that hold nothing else (findBatchParents);
// then the interpreter removes the batch file and its folder. Logs "started self-deletion
// <batch path>" and then "scheduled folder <path> (self-deletion)" for each folder the
// batch removes when it is empty, the program's first; "not started self-deletion (error
// N)" or, when no temporary folder it may use keeps access lists, "not started
// self-deletion (no temporary folder with access lists)". A dry run makes and starts
// nothing: it logs "would start self-deletion" and "would remove if empty folder <path>
// (self-deletion)" for the folders the batch would name.
void scheduleSelfDeletion();

// Where the batch file is written: "<temp>\delme<n>", a folder the run makes new, and
// "delme<n>.bat" in it.
struct BatchPlace {
  char folder[MAX_PATH];  // without a trailing backslash
  int number;             // n, from 1 to 998
  HANDLE pin;             // the folder held open, so that it cannot be renamed or replaced
  HANDLE file;            // the new, empty batch file, open for writing
};

enum BatchPlaceResult {
  PLACE_NOT_MADE,         // the platform's error is the last error
  PLACE_MADE,             // the folder is made and pinned, its batch file open
  PLACE_NO_ACCESS_LISTS,  // no temporary folder the run may use is on such a volume
};

// Makes the first folder "<temp>\delme<n>" that does not exist yet (n from 1 to 998), with
// an access list that lets only SYSTEM, the Administrators and, when the process is not
// elevated, its own user in (none before NT), and creates its batch file new. On NT the
// folder must be on a volume that keeps access lists: when the process's temporary folder
// is not, an elevated run takes "<Windows folder>\Temp" on the same terms, an unelevated
// one none. Anything but PLACE_MADE leaves nothing made and nothing open.
BatchPlaceResult makeBatchPlace(BatchPlace* place);

// Test hooks of the batch place, for what Wine cannot show: it says every drive keeps
// access lists, and gives every process an elevated token. While `noAccessListsUnder`
// names a folder, a batch folder in it counts as on a volume that keeps none; while
// `runCountsAsUnelevated` is non-zero, the process counts as not elevated.
extern const char* noAccessListsUnder;
extern int runCountsAsUnelevated;

// The batch folder's security descriptor (LocalFree it): an access list protected from
// the temporary folder's entries, allowing SYSTEM, the Administrators and, when the
// process is not elevated, its own user, inherited by the batch file. Null when it cannot
// be made: the folder is then not made either.
PSECURITY_DESCRIPTOR batchFolderDescriptor();

// Closes what the place holds open; with `remove`, deletes the batch file and the folder.
void releaseBatchPlace(BatchPlace* place, int remove);

// The pattern with its one "%d" replaced by the number, in `out` (size bytes); 0 when it
// does not fit.
int formatNumbered(char* out, size_t size, const char* pattern, int number);

// The path as the batch text may hold it, in `out` (MAX_PATH bytes): its short form when it
// has one, in the OEM code page. 0 when that text would name something else: a character
// the OEM code page has no exact form for, or a wildcard ('?' is also what the ANSI calls
// put for a character of the name they cannot represent).
int batchPathText(const char* path, char* out);

// The batch text in `text` (size bytes): retries deleting the program for about a minute,
// pausing with the ping program named by its full path, then removes the program's folder
// when it is empty (unless `folder` is null) and after it, deepest first, each folder of
// `parents` (null or a list: texts one after another, each ended by its terminator, the
// list by an empty text), each with a plain rmdir, which removes only an empty folder or a
// link itself; on platforms before NT it ends by deleting the batch file itself. Every path
// is quoted. Its length, or 0 when it would not fit: the caller may form it again without
// the parents.
int formBatchText(char* text, size_t size, const char* program, const char* folder,
                  const char* parents, const char* ping, int number);

// The program's folder `exeFolder` as the batch text names it, in `folder` (MAX_PATH
// bytes); empty, and so left out of the batch, when it is protected, the temporary
// folder, a link (a mount point or a symbolic link: rmdir would act on what it leads to,
// or on a link that is not the product's), cannot be looked at, or cannot be written
// exactly.
void findBatchFolder(const char* exeFolder, char* folder);

// The room for the parents' list of findBatchParents: as much as the whole batch text has.
enum { BATCH_PARENTS_SIZE = 4 * MAX_PATH };

// The folders above the program's folder `exeFolder` that the batch removes after it,
// deepest first, as the batch text names them, in `parents` (BATCH_PARENTS_SIZE bytes, a
// list as formBatchText takes it). Returns how many. A parent is taken when the folder
// below it is taken (the first: the program's folder, when findBatchFolder names it) and
// it holds nothing else, so that it is empty once that one has gone; and when it is no
// link, not protected, not the temporary folder, written exactly, and, in an elevated run,
// reached only through folders that only the administrators can change, the one that
// holds it included: a plain rmdir by its path must not be turned to another folder by an
// ordinary user meanwhile. The first parent that fails one of these ends the list, as
// does a list that would not fit. None before NT, which lacks the calls that look at a
// folder by handle.
int findBatchParents(const char* exeFolder, char* parents);

// The interpreter's command line in `line` (size bytes), `interpreter` its full path, for
// a batch file "delme<n>.bat" in "delme<n>", a folder in the interpreter's current folder.
// On NT, cmd.exe without the user's AutoRun command, with extensions and without delayed
// expansion, and a command after /C that holds no quote and no path, so that no rule of
// cmd's about quotes can change it: it enters the batch folder and, only when it could,
// calls the batch, then leaves the folder and removes the batch file and the folder.
// 0 when it does not fit.
int formInterpreterLine(char* line, size_t size, const char* interpreter, int number);

#endif
