// RunState: the one process-wide run context. Every stage reads and writes it directly.
#ifndef DRAVELIX_BASE_RUN_STATE_H
#define DRAVELIX_BASE_RUN_STATE_H

#include <windows.h>
#include <stdint.h>

#include "entries.h"

enum { PATH_BUFFER_SIZE = 260 };
// Room for the paths a run schedules for the next restart, each with its terminator.
enum { RESTART_PATHS_SIZE = 8192 };

enum ReadOnlyDecision : int32_t {
  ASK = -1,
  NO_TO_ALL = 0,
  YES_TO_ALL = 1,
};

typedef HRESULT(WINAPI* SetThemeAppPropertiesProc)(DWORD);

struct ProtectionMemo;

struct RunState {
  HINSTANCE instance;
  int isNt;
  int isVistaOrLater;
  // The process runs with an elevated token: it follows no link that someone other than the
  // administrators could have put on a path, and schedules nothing under such a folder.
  int elevated;
  int quiet;
  int noExternal;
  int dryRun;  // "/N": the effects change nothing, and the log says what the run would do
  // The path of the file whose read-only attribute a dry run has cleared, as the run would
  // have before its deletion (PATH_BUFFER_SIZE bytes, had when first needed; null or empty:
  // none): the dry run's deletion then finds it writable.
  char* dryRunCleared;
  // The file indexes of the files and folders a dry run answered as removed, so that a
  // folder whose every item went is empty to it: an open-addressed table of
  // `dryRunGoneRoom` slots (a power of two; 0 for none yet), 0 marking a free slot.
  uint64_t* dryRunGone;
  uint32_t dryRunGoneCount;
  uint32_t dryRunGoneRoom;
  // The registry keys and values a dry run answered as removed, one after the other, each
  // "<root>\<key path>" or "<root>\<key path>\\<value>" ended by its NUL, in a block of
  // `dryRunKeysRoom` bytes (null before the first).
  char* dryRunKeys;
  uint32_t dryRunKeysUsed;
  uint32_t dryRunKeysRoom;
  // Set when a file or folder was scheduled to go at the next restart: the run then ends
  // with EXIT_RESTART_NEEDED and its completion box says so.
  int restartPending;
  // The paths scheduled for the next restart, one after the other, each ended by its NUL:
  // a folder is scheduled only when everything still in it is among them. A block of
  // RESTART_PATHS_SIZE bytes, had when the first path is scheduled (null before).
  char* restartPaths;
  uint32_t restartPathsUsed;

  char* exePath;    // PATH_BUFFER_SIZE bytes: full path of the program file
  char* workPath;   // PATH_BUFFER_SIZE bytes: scratch path of the stages
  char* exeFolder;  // PATH_BUFFER_SIZE bytes: the program's folder, ending in a backslash

  MessageTable* messageTable;
  FileEntry** fileEntries;
  uint32_t fileCount;
  ShortcutEntry** shortcutEntries;
  uint32_t shortcutCount;
  RegistryEntry** registryEntries;
  uint32_t registryCount;
  ExtraPathList* extraPaths;
  uint32_t extraPathsLength;
  Settings* settings;
  uint32_t settingsLength;

  uint32_t progressTotal;
  uint32_t lastProgress;
  HWND hiddenWindow;
  HWND progressDialog;
  HWND progressBar;
  HFONT dialogFont;
  HMODULE themeLibrary;
  SetThemeAppPropertiesProc setThemeAppPropertiesProc;
  ReadOnlyDecision readOnlyDecision = ASK;
  // How a component is loaded into the process: with what it needs found beside it and in
  // the System folder (set by restrictLibrarySearch; 0 is the platform's default search).
  DWORD componentLoadFlags;
  // The action log: the path "/L=" named or the dry run's own (PATH_BUFFER_SIZE bytes, had
  // when an option asks for a log; null or empty: none), the open file and its buffer.
  char* logPath;
  // The "/L=" path in the platform's wide form (PATH_BUFFER_SIZE characters), had only
  // where the code page cannot spell the one asked for: the log is made through it then.
  WCHAR* logPathWide;
  // The log is made new and never replaces a file: the dry run's own log, which nobody
  // named (a path "/L=" names is the caller's to replace).
  int logMustBeNew;
  HANDLE logFile;  // null while no log is open
  // The open log file's volume and index, by which a stage that meets it knows it.
  DWORD logVolume;
  uint64_t logIndex;
  char* logBuffer;
  uint32_t logUsed;
  // The folders the running stage has written a line for (FolderLineScope), or null.
  ProtectionMemo* folderLines;
  // How many entry lines the log has written of each group of its summary line.
  uint32_t logSummary[6];
  // Why the run ends with -1: a fixed text of the program, or null; the error the
  // platform gave for it (0: none).
  const char* failure;
  DWORD failureError;
  // Where the loader stopped when it refused the data: the offset, and the record it was
  // reading (its header's offset and type). `failure` says why.
  int loadStopped;   // the loader noted where it stopped
  int loadInRecord;  // it stopped inside a record, not at a header
  uint32_t loadStopAt;
  uint32_t loadRecordAt;
  uint16_t loadRecordType;
  // How long the registration tool may take for one component before the run goes on.
  DWORD componentToolLimitMs = 60000;
};

extern RunState runState;

// The state of a process that has not started its run yet.
void resetRunState();

#endif
