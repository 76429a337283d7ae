// The built program packed with data and run as a process, for the end-to-end suites:
// packing, one time limit for every run, runs that answer
// the boxes they show, with the window spy when asked.
#ifndef DRAVELIX_TESTS_SUPPORT_PACKED_PROGRAM_H
#define DRAVELIX_TESTS_SUPPORT_PACKED_PROGRAM_H

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/message_table.h"
#include "support/processes.h"
#include "support/records.h"
#include "uninstpack.h"

// The time limit of one run of the program (or of a fixture program).
const DWORD RUN_LIMIT_MS = 120000;
// The self-deletion batch file retries for about a minute; what it removes goes long before.
const DWORD SELF_DELETION_LIMIT_MS = 90000;
// The exit code of a run that did not end within its limit and was stopped.
const DWORD NOT_ENDED = 0xDEAD;
// The exit code of a run that refused its data.
const DWORD FAILED_RUN = static_cast<DWORD>(-1);

// The whole file at a Linux path (a built program, a fixture's manifest); a failure is
// added when it cannot be read.
uninstpack::Bytes readLinuxFile(const char* linuxPath);
// The records of the manifest at a Linux path as a stream; a failure is added when it
// cannot be read or parsed.
uninstpack::Bytes manifestStream(const char* linuxPath);
// The records of a manifest's text as a stream; a failure is added when it cannot be parsed.
uninstpack::Bytes streamOfManifest(const std::string& manifest);
// Writes the stub with the stream appended at `path`; the path, a failure added when it
// cannot be packed or written.
std::string packProgram(const uninstpack::Bytes& stub, const uninstpack::Bytes& stream,
                        const std::string& path);

// How each box of a run is answered.
using Decide = std::function<int(const BoxWatcher::Box&)>;
Decide always(int answer);

// What a run showed and left running.
struct ProgramRun {
  DWORD exitCode = NOT_ENDED;  // NOT_ENDED when it had to be stopped or did not start
  std::vector<BoxWatcher::Box> boxes;
  std::vector<SpyEvent> events;  // with the window spy only
  // The processes the program had started that still ran when it ended.
  std::set<DWORD> started;
};

// A program started as a process that answers its boxes until it ends; with a spy
// record, the window spy is hooked on its thread before its first window, as `hook` says.
class RunningProgram {
 public:
  RunningProgram(const std::string& path, const std::string& tail, Decide decide,
                 const std::string& spyRecord = "",
                 WindowSpy::Hook hook = WindowSpy::RECORD_MESSAGES);
  // Started by a path and a tail in the platform's wide form.
  RunningProgram(const std::wstring& path, const std::wstring& tail, Decide decide,
                 const std::string& spyRecord = "",
                 WindowSpy::Hook hook = WindowSpy::RECORD_MESSAGES);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Waits at most limitMs for the end (a program still running then is stopped, and a
  // failure added), stops answering and gives what the run showed.
  ProgramRun finish(DWORD limitMs = RUN_LIMIT_MS);

 private:
  std::unique_ptr<WindowSpy> spy_;
  ChildProcess child_;
  bool started_ = false;
  std::unique_ptr<BoxWatcher> watcher_;
};

// Runs the program to its end within RUN_LIMIT_MS, answering its boxes.
ProgramRun runProgram(const std::string& path, const std::string& tail, Decide decide);
ProgramRun runProgram(const std::string& path, const std::string& tail, int answer = IDOK);
ProgramRun runProgram(const std::wstring& path, const std::wstring& tail, int answer = IDOK);
// As runProgram, with the window spy recording into `spyRecord` (and, with
// WindowSpy::REFUSE_DIALOGS, refusing every dialog the program asks for).
ProgramRun runWatched(const std::string& path, const std::string& tail,
                      const std::string& spyRecord, Decide decide,
                      WindowSpy::Hook hook = WindowSpy::RECORD_MESSAGES);

// Waits until the processes the run had started, and those they started, have ended:
// whatever they would do is then done. True when they did within `limitMs`; a failure
// naming them is added otherwise.
bool startedProcessesEnded(const ProgramRun& run, DWORD limitMs = RUN_LIMIT_MS);

#endif
