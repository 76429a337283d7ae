// Component unregistration with test components built with the suite: through the
// platform's registration tool, in this process, and in a process of its own for the
// components whose entry point crashes or throws.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/loader.h"
#include "data/records.h"
#include "base/run_state.h"
#include "effects/components.h"
#include "stages/stages.h"
#include "support.h"
#include "uninstpack.h"

namespace {

// Wine shows the Unix root as drive Z: by default, so an absolute Unix path behind it can be
// opened with the Windows calls.
const std::string FIXTURES = std::string("Z:") + DRAVELIX_FIXTURES;

// Turns the forward slashes into backslashes, for names that are handed to Windows calls and
// command lines.
std::string fixture(const std::string& name) {
  std::string path = FIXTURES + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A file that can't be read gives no lines, just like an empty one. A test that expects no trace
// therefore also passes when no component ever made the file. The CR is dropped, so both kinds of
// line end compare alike.
std::vector<std::string> readLines(const std::string& path) {
  uninstpack::Bytes bytes;
  std::string error;
  std::vector<std::string> lines;
  if (!uninstpack::readFile(path, &bytes, &error)) return lines;
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

typedef UINT(WINAPI* GetErrorModeProc)();
// Looked up at run time, since older Windows versions don't export it. Where it is missing the
// answer is 0 both before and after a call, and the comparison of the two says nothing.
UINT errorMode() {
  GetErrorModeProc get = reinterpret_cast<GetErrorModeProc>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetErrorMode")));
  return get ? get() : 0;
}

// Gives each test a folder for components, a different current folder and a trace file. The
// components write their attach, unregister and detach lines with the process id, so the trace
// shows which process loaded a library and whether it let go of it.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = folder_.file("trace.txt");
    // Set in this process's environment, which child processes inherit by default, so components
    // loaded by the tool or the probe write to the same trace.
    SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", trace_.c_str());
    ASSERT_TRUE(CreateDirectoryA(folder_.file("Common Files").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA(folder_.file("elsewhere").c_str(), NULL));
    savedFolder_ = currentFolder();
    // The current folder is not the components' folder, so a route that changes it and doesn't
    // change it back is noticed.
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.file("elsewhere").c_str()));
  }
  void TearDown() override {
    // Must come before folder_ is destroyed: Windows doesn't remove a folder that is a process's
    // current one.
    SetCurrentDirectoryA(savedFolder_.c_str());
    SetEnvironmentVariableA("DRAVELIX_COMPONENT_TRACE", NULL);
  }

  // A copy of a test component under a folder with a blank, with a blank in its name.
  std::string install(const std::string& built, const std::string& name) {
    std::string path = folder_.file("Common Files\\" + name);
    // FALSE lets the copy replace an existing file, which rows that reuse a name depend on.
    EXPECT_TRUE(CopyFileA(fixture(built).c_str(), path.c_str(), FALSE)) << built;
    return path;
  }

  std::vector<std::string> trace() { return readLines(trace_); }
  std::string pid(DWORD process = GetCurrentProcessId()) { return std::to_string(process); }

  TempFolder folder_;
  RunStateScope state_;
  std::string trace_;
  std::string savedFolder_;
};

TEST_F(ComponentTest, InProcessRouteRunsTheEntryInTheComponentsFolderAndRestoresAll) {
  // Selects the route that loads the library into this process; 1 selects the registration tool.
  runState.isVistaOrLater = 0;
  const std::string componentFolder = folder_.file("Common Files");
  const struct {
    const char* note;
    std::string built;
    std::vector<std::string> expected;
  } rows[] = {
      {"entry point",
       "component_returns.dll",
       {"attach " + pid(), "unregister " + pid() + " " + componentFolder, "detach " + pid()}},
      {"no entry point: loaded and released",
       "component_without_entry.dll",
       {"attach " + pid(), "detach " + pid()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    // Each row compares the whole trace, so the lines of the row before must go first.
    DeleteFileA(trace_.c_str());
    // Both rows use the same file name. Windows refuses to overwrite a library that is still
    // loaded, so the second copy also needs the first library to have been released.
    std::string path = install(row.built, "test component.dll");
    UINT modeBefore = errorMode();
    unregisterComServer(path.c_str());
    EXPECT_EQ(row.expected, trace());
    EXPECT_EQ(folder_.file("elsewhere"), currentFolder());
    EXPECT_EQ(modeBefore, errorMode());
    EXPECT_EQ(nullptr, GetModuleHandleA(path.c_str())) << "the library was released";
  }
  SCOPED_TRACE("no library at all");
  DeleteFileA(trace_.c_str());
  std::string text = folder_.file("Common Files\\notes.dll");
  // A text under a library's name can't be loaded. No component code runs, so the trace stays
  // empty, and the current folder must still be the caller's.
  ASSERT_TRUE(writeWholeFile(text, {'t', 'e', 'x', 't'}));
  unregisterComServer(text.c_str());
  EXPECT_TRUE(trace().empty());
  EXPECT_EQ(folder_.file("elsewhere"), currentFolder());
}

TEST_F(ComponentTest, ToolRouteUnregistersInAProcessOfItsOwn) {
  runState.isVistaOrLater = 1;
  std::string path = install("component_returns.dll", "test component.dll");
  UINT modeBefore = errorMode();
  unregisterComServer(path.c_str());
  std::vector<std::string> lines = trace();
  ASSERT_EQ(3u, lines.size()) << "attach, unregister, detach in the tool's process";
  // The process id is what follows the first blank: "attach 1234" gives "1234". The tool's id
  // isn't known beforehand, so it is taken from the first line and the other two must agree with
  // it.
  std::string tool = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_NE(pid(), tool) << "the library is never loaded here";
  EXPECT_EQ("attach " + tool, lines[0]);
  EXPECT_EQ("unregister " + tool + " " + folder_.file("elsewhere"), lines[1])
      << "the tool runs in the caller's folder, with the quoted path";
  EXPECT_EQ("detach " + tool, lines[2]);
  EXPECT_EQ(folder_.file("elsewhere"), currentFolder());
  EXPECT_EQ(modeBefore, errorMode());
}

TEST_F(ComponentTest, ToolThatCannotBeHadFallsBackToTheInProcessRoute) {
  runState.isVistaOrLater = 1;
  std::string path = install("component_returns.dll", "test component.dll");
  {
    // The component is installed before the refusal starts, and the braces end it right after the
    // call, so only the unregistration meets it.
    HeapFailureScope refuse(0, 1);  // the tool's command line
    unregisterComServer(path.c_str());
  }
  const std::vector<std::string> expected = {
      "attach " + pid(), "unregister " + pid() + " " + folder_.file("Common Files"),
      "detach " + pid()};
  // This process's id in the trace shows the in-process route ran, although the run state asks for
  // the tool.
  EXPECT_EQ(expected, trace());
}

// The components whose entry point ends in an exception run in the probe, a process that
// calls the program's unregistration for each component named on its command line.
TEST_F(ComponentTest, ExceptionInTheEntryPointEndsOnlyThatCall) {
  // The faulting component comes twice and the one that returns normally comes last, so calls made
  // after an exception are tested as well.
  const std::vector<std::string> built = {"component_faults.dll", "component_throws.dll",
                                          "component_raises.dll", "component_faults.dll",
                                          "component_returns.dll"};
  std::string record = folder_.file("record.txt");
  std::string tail = "in-process \"" + record + "\"";
  std::vector<std::string> paths;
  for (size_t i = 0; i < built.size(); ++i) {
    paths.push_back(install(built[i], "component " + std::to_string(i) + ".dll"));
    // Each path is quoted, because both the folder and the file names contain blanks.
    tail += " \"" + paths.back() + "\"";
  }
  ChildProcess probe;
  ASSERT_TRUE(probe.start(fixture("component_probe.exe"), tail));
  DWORD exitCode = 0;
  ASSERT_TRUE(probe.wait(60000, &exitCode));
  EXPECT_EQ(0u, exitCode);

  std::vector<std::string> lines = readLines(record);
  // Five components give six lines. Fewer would mean that the probe ended before its last call.
  ASSERT_EQ(built.size() + 1, lines.size()) << "a line per call, then the end";
  for (size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(built[i]);
    const std::string folder = folder_.file("elsewhere");
    // A record line holds the component's path, the folder before the call, the folder after it
    // and the two error modes, with bars between: "path before | after | 1 1".
    const std::string folders = paths[i] + " " + folder + " | " + folder + " | ";
    // Searching backwards from position 0 can only match at the start, so this tests that the line
    // begins with the expected text.
    EXPECT_EQ(0u, lines[i].rfind(folders, 0)) << lines[i] << ": the current folder is back";
    std::istringstream modes(lines[i].substr(lines[i].rfind('|') + 1));
    // The start values differ, so a line without numbers behind its last bar fails the comparison
    // instead of passing it.
    UINT before = 1, after = 2;
    modes >> before >> after;
    EXPECT_EQ(before, after) << "the error mode is back";
  }
  EXPECT_EQ("done", lines.back());

  std::vector<std::string> events = trace();
  const std::string probePid = pid(probe.id());
  std::vector<std::string> expected;
  // All fifteen lines carry the same process id: one process lived through every exception and
  // still detached each library.
  for (size_t i = 0; i < built.size(); ++i) {
    expected.push_back("attach " + probePid);
    expected.push_back("unregister " + probePid + " " + folder_.file("Common Files"));
    expected.push_back("detach " + probePid);
  }
  EXPECT_EQ(expected, events) << "each entry point ran, and each library was released";
}

// A component whose unregistration never returns: the tool is given componentToolLimitMs
// (shortened here from its minute), this program's messages are served meanwhile, the
// tool is ended, and the file stage goes on to remove that entry and the ones after it.
TEST_F(ComponentTest, HungUnregistrationEndsAtTheLimitAndTheStageGoesOn) {
  runState.isNt = 1;
  runState.isVistaOrLater = 1;
  runState.componentToolLimitMs = 3000;
  const std::string folder = folder_.file("Common Files");
  std::string hung = install("component_hangs.dll", "hung component.dll");
  std::string before = folder + "\\before.txt", after = folder + "\\after.txt";
  ASSERT_TRUE(writeWholeFile(before, {'b'}));
  ASSERT_TRUE(writeWholeFile(after, {'a'}));
  // Removed from the last entry to the first: before.txt, the component, after.txt.
  ASSERT_EQ(LOAD_OK, loadStream(folder_, uninstpack::StreamBuilder()
                                             .files({{folder, "after.txt", 0},
                                                     {folder, "hung component.dll", FE_COM_SERVER},
                                                     {folder, "before.txt", 0}})
                                             .end()
                                             .bytes()));
  // Posted to this thread's own queue, where it stays until something takes it out. If removeFiles
  // waited without serving messages, the PeekMessageA below would still find it.
  PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
  DWORD started = GetTickCount();
  removeFiles();
  // Unsigned subtraction gives the right span even if the tick count wraps to 0 in between.
  DWORD took = GetTickCount() - started;
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, NULL, WM_APP, WM_APP, PM_REMOVE)) << "served while waiting";
  // The lower bound shows that the tool got its full 3000 ms. The upper one leaves room for a slow
  // machine but still fails if the limit is ignored.
  EXPECT_GE(took, 3000u) << "the tool had its time";
  EXPECT_LT(took, 20000u) << "and no more";
  for (const std::string& path : {before, hung, after})
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str())) << path;
  std::vector<std::string> lines = trace();
  // A process ended from outside doesn't run its libraries' detach code, so the third line is
  // missing.
  ASSERT_EQ(2u, lines.size()) << "attached and unregistering in the tool, never detached";
  std::string tool = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_NE(pid(), tool);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(tool));
  // No handle means that the process id is already gone, which also shows that the tool ended.
  // Otherwise the handle must become signalled within ten seconds.
  if (process) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000)) << "the tool was ended";
    CloseHandle(process);
  }
}

// The text with every "{name}" of `values` replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& value : values) {
    // Each search starts again at the front of the text, so a value must not contain its own name,
    // or the loop would never end. Values are applied in order, and a later name is also replaced
    // inside an earlier value.
    for (size_t at = text.find(value.first); at != std::string::npos; at = text.find(value.first))
      text.replace(at, value.first.size(), value.second);
  }
  return text;
}

// What each road leaves in the log: the tool's command line and how it ended, then the
// component's outcome; in the process, the outcome with the platform's error.
TEST_F(ComponentTest, EachRoadLogsTheComponentsOutcome) {
  // The expected lines hold {command} and {path}, because both depend on the test folder and are
  // only known once the row's component is installed. Error 1460 is the platform's timeout error
  // and 127 its error for an entry point that isn't found.
  const struct {
    const char* note;
    int isVistaOrLater;
    std::string built;
    DWORD limitMs;
    std::vector<std::string> lines;
  } rows[] = {
      {"the tool, which ends with 0",
       1,
       "component_returns.dll",
       60000,
       {"started {command}: ended with 0", "removed component {path}"}},
      {"the tool, ended at its limit",
       1,
       "component_hangs.dll",
       3000,
       {"started {command}: ended at the time limit", "failed component {path} (error 1460)"}},
      {"in the process", 0, "component_returns.dll", 60000, {"removed component {path}"}},
      {"in the process, without an entry point",
       0,
       "component_without_entry.dll",
       60000,
       {"failed component {path} (error 127)"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    runState.isVistaOrLater = row.isVistaOrLater;
    runState.componentToolLimitMs = row.limitMs;
    const std::string path = install(row.built, "component " + std::to_string(n++) + ".dll");
    // Must match the logged command line character for character: the tool's full path in quotes,
    // /u to unregister, /s to show no message boxes, then the quoted component.
    const std::string command =
        "\"" + systemFolderPath() + "\\regsvr32.exe\" /u /s \"" + path + "\"";
    std::vector<std::string> expected;
    for (const std::string& line : row.lines)
      expected.push_back(filled(line, {{"{command}", command}, {"{path}", path}}));
    // A new log for each row, so that its lines are this row's alone.
    TempFolder logFolder;
    ActionLogScope log(logFolder);
    unregisterComServer(path.c_str());
    EXPECT_EQ(expected, log.lines());
  }
}

}  // namespace
