// For tests only: the pieces of what the run starts outside itself that the tests call
// directly, and the hooks through which they reach what Wine cannot show. The run itself
// calls only what external.h declares.
#ifndef DRAVELIX_EXTERNAL_EXTERNAL_SEAMS_H
#define DRAVELIX_EXTERNAL_EXTERNAL_SEAMS_H

#include <windows.h>
#include <stddef.h>

// The working folder for opening a document: the document's folder, cut out of a copy in
// `area` (520 bytes), or null for a web address ("http://" or "https://" in any letter
// case) or a path without a backslash. 0 when the document does not fit the area: it is
// then not opened at all.
int findPageFolder(const char* document, char* area, const char** folder);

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
