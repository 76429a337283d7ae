/*
 * Turns manifests into packed programs on disk, runs them as child processes and gathers what each
 * run showed. A manifest is read, parsed into records and serialized to a stream, which is packed
 * with a stub and written to a path. The run functions go through RunningProgram, whose
 * constructor starts the process and whose finish() waits for it and collects the result. Failures
 * are added to the current test without ending it, so callers go on with whatever value comes
 * back.
 */
#include "support/packed_program.h"

#include <gtest/gtest.h>

#include "support/files.h"

uninstpack::Bytes readLinuxFile(const char* linuxPath) {
  uninstpack::Bytes bytes;
  std::string error;
  EXPECT_TRUE(uninstpack::readFile(std::string("Z:") + linuxPath, &bytes, &error)) << error;
  return bytes;
}

uninstpack::Bytes manifestStream(const char* linuxPath) {
  uninstpack::Bytes manifest = readLinuxFile(linuxPath);
  // Set after the read, so it names the manifest in parse failures only.
  SCOPED_TRACE(linuxPath);
  return streamOfManifest(std::string(manifest.begin(), manifest.end()));
}

uninstpack::Bytes streamOfManifest(const std::string& manifest) {
  std::vector<uninstpack::Record> records;
  std::string error;
  EXPECT_TRUE(uninstpack::parseManifest(manifest, &records, &error)) << error;
  return uninstpack::serialize(records);
}

std::string packProgram(const uninstpack::Bytes& stub, const uninstpack::Bytes& stream,
                        const std::string& path) {
  uninstpack::Bytes program;
  std::string error;
  EXPECT_TRUE(uninstpack::pack(stub, stream, &program, &error)) << error;
  EXPECT_TRUE(writeWholeFile(path, program)) << path;
  return path;
}

Decide always(int answer) {
  return [answer](const BoxWatcher::Box&) { return answer; };
}

RunningProgram::RunningProgram(const std::string& path, const std::string& tail, Decide decide,
                               const std::string& spyRecord, WindowSpy::Hook hook)
    : RunningProgram(codePageWide(path), codePageWide(tail), std::move(decide), spyRecord, hook) {}

RunningProgram::RunningProgram(const std::wstring& path, const std::wstring& tail, Decide decide,
                               const std::string& spyRecord, WindowSpy::Hook hook) {
  // Made before the start, because a spy makes the child start suspended: the hook is then in
  // place before the program's thread runs.
  if (!spyRecord.empty()) spy_.reset(new WindowSpy(spyRecord));
  started_ = child_.start(path, tail, spy_ != nullptr);
  if (!started_) {
    ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    return;
  }
  if (spy_) {
    EXPECT_TRUE(spy_->watch(child_.threadId(), hook)) << "the window spy could not be hooked";
    child_.resume();
  }
  // `decide` is called on the watcher's thread, not the test's.
  watcher_.reset(new BoxWatcher(child_.id(), std::move(decide)));
}

ProgramRun RunningProgram::finish(DWORD limitMs) {
  ProgramRun run;
  // No watcher exists then, and the default exit code NOT_ENDED stands.
  if (!started_) return run;
  if (!child_.wait(limitMs, &run.exitCode)) {
    ADD_FAILURE() << "no end within the time limit";
    run.exitCode = NOT_ENDED;
  }
  // The program's handle is still held, so no other process has taken its id.
  run.started = processesStartedBy(child_.id());
  // Joins the watcher's thread, so no box is added after the copy below.
  watcher_->stop();
  run.boxes = watcher_->boxes();
  if (spy_) run.events = spy_->events();
  spy_.reset();
  return run;
}

ProgramRun runProgram(const std::string& path, const std::string& tail, Decide decide) {
  return RunningProgram(path, tail, std::move(decide)).finish();
}

ProgramRun runProgram(const std::string& path, const std::string& tail, int answer) {
  return runProgram(path, tail, always(answer));
}

ProgramRun runProgram(const std::wstring& path, const std::wstring& tail, int answer) {
  return RunningProgram(path, tail, always(answer)).finish();
}

ProgramRun runWatched(const std::string& path, const std::string& tail,
                      const std::string& spyRecord, Decide decide, WindowSpy::Hook hook) {
  return RunningProgram(path, tail, std::move(decide), spyRecord, hook).finish();
}

// An empty set, as from a run that never started, gives true at the first check.
bool startedProcessesEnded(const ProgramRun& run, DWORD limitMs) {
  std::string left;
  bool ended = waitForEndOf(run.started, limitMs, &left);
  EXPECT_TRUE(ended) << "still running: " << left;
  return ended;
}
