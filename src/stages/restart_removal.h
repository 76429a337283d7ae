// What a run leaves to the next restart, when the data asks for it (ST_RESTART_COMPLETES):
// a file in use, and each folder that then stays only because of such files. The platform
// removes them at the restart in the order they were scheduled, so a folder is scheduled
// after its contents.
#ifndef DRAVELIX_STAGES_RESTART_REMOVAL_H
#define DRAVELIX_STAGES_RESTART_REMOVAL_H

#include "../base/action_log.h"

// 1 when the data asks for removal at restart (and the platform has it: NT only).
int restartRemovalWanted();

// Schedules the file at `path`, in use, for deletion at the next restart and remembers it.
// 1 when scheduled (runState.restartPending is then set); 0 when the platform refused
// (scheduling needs administrator rights) or nothing is wanted. Logs the outcome.
// `kind` names it in the log: a file, or a shortcut file.
int scheduleFileAtRestart(const char* path, LogKind kind = LOG_FILE);

// For a climb whose removal of `folder` failed: when everything still in the folder was
// scheduled by this run, schedules the folder too and returns 1 (the climb goes on to the
// parent); 0 otherwise. Logs the outcome when it schedules.
int scheduleFolderAtRestart(const char* folder);

#endif
