// The run's effects: every call of the stages and of the run's external actions that
// changes the machine goes through here, and nothing else in src/stages or src/external
// makes one (a check of the test suite holds them to it).
//
// In a run each effect does what it says and answers as the platform answers. In a dry
// run it changes nothing and answers as the platform would be expected to: a file that
// is there and free would go, one that is missing is not there, a read-only one is
// refused until the run has cleared it, a question is answered Yes (and logged as one the
// run would ask). The stages therefore take the same decisions in both runs, and the
// writer of the log puts their outcomes in the dry run's words.
#ifndef DRAVELIX_EFFECTS_EFFECTS_H
#define DRAVELIX_EFFECTS_EFFECTS_H

#include <windows.h>

#include "../base/file_ops.h"
#include "../base/held_items.h"
#include "../base/run_state.h"

// --- Files and folders -------------------------------------------------------------

// A dry run remembers what it answered as removed, by the items' file indexes, and
// answers from then on as if it had gone: its folder is empty once all it held went, and
// the item is not there to the effects that meet it again and to attributesEffect.

// Deletes the file at `path` (by handle where the platform has the calls). A dry run
// opens it as the deletion does and lets it go, so a file in use, a link or a missing
// file answers as it would; a read-only one answers ERROR_ACCESS_DENIED unless the run
// has cleared it.
DWORD removeFileEffect(const char* path);
// Deletes the file at `path` through the one handle that finds it free: opened as the lock
// test opens a file and for its deletion (openFreeFileAt), and deleted on that handle. 0
// when it went; in a dry run, when it would, and it is remembered as removed. Otherwise
// nothing has changed, and the caller tests and deletes the file step by step: one in use,
// read-only, a link, missing or refused, or a platform without the handle calls.
DWORD removeFreeFileEffect(const char* path);
// Deletes the held file or folder, opened for deletion already.
DWORD deleteHeldEffect(HeldItem* item);
// Removes the empty folder at `path`, or the held folder. A dry run opens the one at
// `path` as the removal does and lists it: ERROR_DIR_NOT_EMPTY while it holds an item the
// dry run did not remove.
DWORD removeFolderEffect(const char* path);
DWORD removeHeldFolderEffect(const HeldItem& folder);
// The attributes of the item at `path` (GetFileAttributesA); in a dry run an item it
// removed answers INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
DWORD attributesEffect(const char* path);
// 1 when the open item is one a dry run answered as removed: to the run it is not there.
int removedAlready(const HeldItem& item);
// Sets or clears only the read-only attribute (a failure is left to the caller's next
// check). A dry run changes nothing but remembers the file whose attribute the run would
// have cleared, which its deletion then finds writable.
void setReadOnlyEffect(const char* path, int readOnly);
// Whether the file at `path` may be written (checkWritability); in a dry run a file whose
// read-only attribute the run would have cleared answers WRITABLE.
Writability writabilityEffect(const char* path);
// Hands `path` to the platform for deletion at the next restart: 1 when it took it, and
// the run then ends asking for a restart (runState.restartPending). A dry run answers 1
// and leaves the run's end as it is.
int scheduleAtRestartEffect(const char* path);
// 1 when the file exists and another program holds it so that the run could not delete
// it now. The run tests it as its deletion needs it, clearing a read-only attribute for
// the moment; a dry run tests it without changing anything (a read-only file is opened
// for reading and deletion only).
int fileInUseEffect(const char* path);

// Forgets what a dry run answered as removed: a run that follows starts afresh. The run's
// end calls it, which releases its memory.
void forgetDryRunRecord();

// While one lives, a dry run keeps the process's current folder: it goes back where it was
// when this ends. A run lets a stage move it for good, out of folders it removes.
struct CurrentFolderKeeper {
  CurrentFolderKeeper();
  ~CurrentFolderKeeper();
  CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
  CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

  char folder[PATH_BUFFER_SIZE];
  int restore;
};

// --- Registry ------------------------------------------------------------------------

// The access a stage asks for on a key it may change: in a dry run only what reading and
// listing it need.
REGSAM changeAccess(REGSAM wanted);
// Deletes the key `path` below `parent` with all its subkeys, deepest first, and returns
// a Win32 error code: 0 when the whole tree went, ERROR_BADKEY (1010) for a missing or
// empty path, otherwise the first error met; what was deleted before it stays deleted.
// A symbolic-link key is deleted as a key, never followed: its target stays. Subkeys are
// reached by the platform's own names, so a name the code page cannot spell goes too.
// `opened`, when given, is set to 1 when the key was there and opened: an error after
// that is a failure of its removal, not a key that was missing. A dry run opens it for
// reading and answers with that.
LONG deleteKeyTreeEffect(HKEY parent, const char* path, int* opened);
// Deletes the key by its name, as the platforms before NT do with everything below it; a
// dry run answers whether it can be opened.
LONG deleteKeyByNameEffect(HKEY parent, const char* path);
// 1 when the key, opened as itself (REG_OPTION_OPEN_LINK), is a symbolic link.
int isLinkKey(HKEY key);
// A dry run remembers the keys and values it answered as removed, by root and path, and
// answers from then on as if they had gone.

// Deletes the key open in `key` (`path` below `root`) by its handle.
LONG deleteHeldKeyEffect(HKEY key, HKEY root, const char* path);
// 1 when the open key `path` below `root` holds no subkey and no value (a default value
// is one) and is no link; in a dry run also when all it holds is what the dry run removed.
int isEmptyKeyEffect(HKEY key, HKEY root, const char* path);
// 1 when a dry run answered the key `path` below `root` as removed already.
int keyRemovedAlready(HKEY root, const char* path);
// Deletes a value of the open key; a dry run answers whether it is there, and, given
// where the key is (`root` and its `path`), remembers it as removed.
LONG deleteValueEffect(HKEY key, const char* name, HKEY root = NULL, const char* path = NULL);
LONG deleteValueEffectWide(HKEY key, const WCHAR* name);
// Writes a value of the open key; a dry run answers ERROR_SUCCESS.
LONG writeValueEffect(HKEY key, const char* name, DWORD type, const BYTE* bytes, DWORD size);
LONG writeValueEffectWide(HKEY key, const WCHAR* name, DWORD type, const BYTE* bytes, DWORD size);

// --- Registrations, programs, pages --------------------------------------------------

// Removes the font resource of the file at `path` from the session (and tells every
// window); a dry run does neither.
void removeFontResourceEffect(const char* path);
// Starts a program (CreateProcessA's arguments); a dry run starts nothing and answers
// FALSE with ERROR_SUCCESS as the last error, which callers never reach in a dry run.
BOOL startProcessEffect(const char* application, char* commandLine, int inheritHandles, DWORD flags,
                        const char* folder, STARTUPINFOA* startup, PROCESS_INFORMATION* process);

// Starts a command line the way programs of the platforms before NT are started
// (WinExec's answer: above 31 when started). A dry run answers 0.
UINT startLegacyEffect(const char* command);
// Opens a document with the shell (ShellExecuteA's answer: above 32 when opened). A dry
// run answers 0.
INT_PTR openDocumentEffect(const char* document, const char* folder);

// --- The self-deletion's batch ---------------------------------------------------------

// Makes a new folder (CreateDirectoryA), a new file that must not exist yet, writes a
// whole text to an open file, deletes a file or an empty folder by its name: the batch's
// own steps, in the folder the run makes for it. A dry run does none of them and answers
// as a refusal (FALSE, INVALID_HANDLE_VALUE).
BOOL makeFolderEffect(const char* path, SECURITY_ATTRIBUTES* attributes);
HANDLE makeNewFileEffect(const char* path);
BOOL writeWholeEffect(HANDLE file, const char* text, DWORD length);
BOOL deleteFileByNameEffect(const char* path);
BOOL removeFolderByNameEffect(const char* path);

// --- Questions ---------------------------------------------------------------------

// The read-only question for `path`, logged with its answer; a dry run asks nothing and
// logs "would ask read-only <path>" and answers Yes, or, when the data has no text for
// it, answers Yes to all, as the run does without showing anything.
int askReadOnlyEffect(const char* path);
// A yes/no question shown as `text` (empty: nothing is shown and the answer is Yes),
// logged as "asked <question> <subject>: <answer>"; a dry run logs "would ask <question>
// <subject>" for a text that would be shown, and answers Yes.
int askYesNoEffect(const char* question, const char* subject, const char* text, UINT style);

#endif
