// A process timed from its start to its end, for the benchmarks that time whole programs.
#ifndef DRAVELIX_BENCH_TIMED_PROCESS_H
#define DRAVELIX_BENCH_TIMED_PROCESS_H

#include <windows.h>

#include <cstdio>
#include <string>

#include "clock.h"

// Seconds from the start of the command line's process to its end. A process that cannot
// be started, or ends with anything but 0, ends the benchmark: its figures would be wrong.
inline double runProcess(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  double start = now();
  if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                      &process)) {
    fprintf(stderr, "cannot start %s\n", commandLine.c_str());
    ExitProcess(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  double seconds = now() - start;
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (exitCode != 0) {
    fprintf(stderr, "%s ended with %lu\n", commandLine.c_str(),
            static_cast<unsigned long>(exitCode));
    ExitProcess(1);
  }
  return seconds;
}

#endif
