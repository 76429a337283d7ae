// The log lines the folder, shortcut and registry stages share: how a removal ended, in
// the words of docs/LOG.md. Each returns at once when no log is open.
#ifndef DRAVELIX_STAGES_REMOVAL_LOG_H
#define DRAVELIX_STAGES_REMOVAL_LOG_H

#include <windows.h>

#include "../base/action_log.h"
#include "../folders/protection_memo.h"

// While one lives (a stage), each folder has one line: a folder the stage has written a
// line for is not written again as "not there" (a climb that meets a folder an earlier one
// removed), nor again with the same outcome (two climbs that end at one folder, kept or
// skipped). A folder kept and removed later, once a deeper one went, has both lines.
struct FolderLineScope {
  FolderLineScope();
  ~FolderLineScope();
  FolderLineScope(const FolderLineScope&) = delete;
  FolderLineScope& operator=(const FolderLineScope&) = delete;

  ProtectionMemo written;
  ProtectionMemo* outer;
};

// How a removal the run made ended, from its Win32 error code (0: it succeeded):
// removed, not there (the path or its folder is missing), kept (not empty) for a folder
// that still holds something, skipped (and why) when the removal by handle refused it (a
// link, a link in a folder others can change, an item changed meanwhile), failed (in use)
// for a sharing or lock violation, failed (error N) otherwise.
void logRemoval(LogKind kind, const char* subject, DWORD error);

// A path the run could not reach (to enter or open it): "not there" when it is missing,
// "skipped (reason)" when the removal by handle refused it, "failed (in use)" or
// "failed (error N)" otherwise.
void logUnreached(LogKind kind, const char* subject, DWORD error);

// "skipped <kind> <subject> (protected: <folder>)", with the protected folder the
// protection test matched.
void logProtectedSkip(LogKind kind, const char* subject, const char* folder);

// "skipped <kind> <subject> (<reason>)": "link", "too long".
void logSkip(LogKind kind, const char* subject, const char* reason);

// 1 when the file at `path` is the run's own open log, which a stage keeps and never
// schedules: "kept file <path> (action log)" ("would keep" in a dry run) is written.
int keepsActionLog(const char* path);

// 1 when something is at `path` (or the platform will not say that nothing is), 0 when
// it is missing, or a dry run removed it.
int pathPresent(const char* path);

// 1 for the error codes that say there was nothing at the path.
int isAbsentError(DWORD error);

#endif
