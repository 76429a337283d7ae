// The whole run of the program, from start-up to the exit code.
#ifndef DRAVELIX_RUN_RUN_SEQUENCE_H
#define DRAVELIX_RUN_RUN_SEQUENCE_H

#include <windows.h>

// EXIT_RESTART_NEEDED: the run went through, and what was in use goes at the next restart
// (the code deployment tools read as "restart needed").
enum { EXIT_DONE = 0, EXIT_FAILED = -1, EXIT_RESTART_NEEDED = 3010 };

// The program's run: start-up, options, data, then runLoadedData. Returns the exit code.
// `wideTail` is the same tail in the platform's wide form, where the program has it.
int runUninstall(HINSTANCE instance, const char* commandTail, const WCHAR* wideTail = NULL);

// The run once the data is loaded: the hidden window, confirmation, the stages under
// progress, the report, and the closing steps, which release the data and end with
// shutdown. EXIT_DONE for every run that got its hidden window, a refused one included,
// or EXIT_RESTART_NEEDED when something was left to the next restart; EXIT_FAILED when the
// window class or the hidden window cannot be made.
int runLoadedData();

// 1 when the program's own data was read up to RT_END; 0 otherwise, after showing the
// message of the error where one applies.
int loadUninstallData();

#endif
