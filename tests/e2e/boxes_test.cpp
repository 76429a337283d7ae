// The run's message boxes as the user sees them, read inside the real program's process
// by the window spy: the buttons each one shows (control ids and texts) and its icon. The
// boxes are answered by posting commands, which a box takes whatever its buttons, so only
// what the spy reads tells a box with the wrong style. And a confirmation box that the
// platform cannot make: the run ends as on a refusal, removing nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "uninstpack.h"

namespace {

const DWORD TIME_LIMIT_MS = 60000;
const DWORD NOT_ENDED = 0xDEAD;

const char* const CONFIRM_TEXT = "Remove the boxed product?";
const char* const IN_USE_TEXT = "The boxed product is running.";
const char* const FINISHED_TEXT = "The boxed product was removed.";

// The product's data, its texts keyed by their names: a program folder whose main program
// is checked for being in use.
std::string manifest() {
  return std::string(R"({"records": [
    {"type": "messages", "texts": {
      "MSG_TITLE": "Boxed Product Uninstall",
      "MSG_CONFIRM": ")") +
         CONFIRM_TEXT + R"(",
      "MSG_FINISHED": ")" +
         FINISHED_TEXT + R"(",
      "MSG_FILES_IN_USE": ")" +
         IN_USE_TEXT + R"(",
      "MSG_OUT_OF_MEMORY": "Out of memory reading %s.",
      "MSG_DATA_UNREADABLE": "The file %s is damaged.",
      "MSG_STAGE_FILES": "Removing files...",
      "MSG_STAGE_SHORTCUTS": "Removing shortcuts...",
      "MSG_STAGE_FOLDERS": "Removing folders...",
      "MSG_STAGE_REGISTRY": "Removing registry entries..."}},
    {"type": "files", "entries": [
      {"directory": ".\\app", "name": ""},
      {"directory": ".\\app", "name": "main.exe", "flags": ["FE_CHECK_IN_USE"]},
      {"directory": ".\\app", "name": "help.txt"}]},
    {"type": "end"}]})";
}

bool fileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A box as the spy saw it shown: its visible buttons by control id, with their texts
// without the mnemonic's '&', and the names of its visible icons.
struct SeenBox {
  std::map<int, std::string> buttons;
  std::vector<std::string> icons;
};

std::string withoutMnemonic(std::string text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// The boxes in the order they were shown; a box shown again counts again.
std::vector<SeenBox> boxesShown(const std::vector<SpyEvent>& events) {
  std::vector<SeenBox> boxes;
  std::map<std::string, size_t> latest;  // window -> its latest showing
  for (const SpyEvent& event : events) {
    if (event.event == "shown") {
      latest[event.window] = boxes.size();
      boxes.emplace_back();
      continue;
    }
    auto box = latest.find(event.window);
    if (box == latest.end()) continue;
    if (event.event.compare(0, 6, "button") == 0)
      boxes[box->second].buttons[atoi(event.event.c_str() + 6)] = withoutMnemonic(event.detail);
    else if (event.event == "icon")
      boxes[box->second].icons.push_back(event.detail);
  }
  return boxes;
}

class BoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    uninstpack::Bytes stub;
    ASSERT_TRUE(uninstpack::readFile(std::string("Z:") + DRAVELIX_PROGRAM, &stub, &error)) << error;
    std::vector<uninstpack::Record> records;
    ASSERT_TRUE(uninstpack::parseManifest(manifest(), &records, &error)) << error;
    uninstpack::Bytes packed;
    ASSERT_TRUE(uninstpack::pack(stub, uninstpack::serialize(records), &packed, &error)) << error;
    ASSERT_TRUE(writeWholeFile(program_, packed));
    ASSERT_TRUE(CreateDirectoryA(folder_.file("app").c_str(), NULL));
    ASSERT_TRUE(writeWholeFile(main_, {'M', 'Z'}));
    ASSERT_TRUE(writeWholeFile(help_, {'?'}));
    // A self-deletion's batch file would go into this folder, where the test looks.
    ASSERT_TRUE(temporary_.made());
  }

  // Runs the program with the window spy set on its thread from its start (WH_CALLWNDPROC
  // through `hookName` "spyCallWndProc", WH_CBT through "spyRefuseDialogs"), answering its
  // boxes as `decide` says; the exit code, or NOT_ENDED.
  DWORD runSpied(int hookType, const char* hookName,
                 std::function<int(const BoxWatcher::Box&)> decide) {
    SetEnvironmentVariableA("DRAVELIX_SPY_LOG", record_.c_str());
    HMODULE spy = LoadLibraryA((std::string("Z:") + WINDOW_SPY).c_str());
    HOOKPROC hookProc = spy ? reinterpret_cast<HOOKPROC>(
                                  reinterpret_cast<void (*)()>(GetProcAddress(spy, hookName)))
                            : NULL;
    EXPECT_NE(nullptr, hookProc) << "the window spy did not load";
    ChildProcess child;
    HHOOK hook = NULL;
    DWORD exitCode = NOT_ENDED;
    if (hookProc && child.start(program_, "", true)) {
      hook = SetWindowsHookExA(hookType, hookProc, spy, child.threadId());
      EXPECT_NE(nullptr, hook);
      child.resume();
      BoxWatcher watcher(child.id(), std::move(decide));
      if (!child.wait(TIME_LIMIT_MS, &exitCode)) ADD_FAILURE() << "no end within the time limit";
      watcher.stop();
      answered_ = watcher.boxes();
    }
    if (hook) UnhookWindowsHookEx(hook);
    if (spy) FreeLibrary(spy);
    SetEnvironmentVariableA("DRAVELIX_SPY_LOG", NULL);
    return exitCode;
  }

  TempFolder folder_;
  std::string program_ = folder_.file("uninstall.exe");
  std::string main_ = folder_.file("app\\main.exe");
  std::string help_ = folder_.file("app\\help.txt");
  std::string record_ = folder_.file("spy.log");
  TemporaryFolderScope temporary_{folder_.file("temp")};
  std::vector<BoxWatcher::Box> answered_;
};

// Confirmation, the files-in-use notice (its file is held open until the user chooses
// Retry) and the completion box, each with its buttons and the information icon.
TEST_F(BoxesTest, EachBoxShowsItsButtonsAndTheInformationIcon) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  HANDLE holder = CreateFileA(main_.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  DWORD exitCode = runSpied(WH_CALLWNDPROC, "spyCallWndProc", [&](const BoxWatcher::Box& box) {
    if (box.text != IN_USE_TEXT) return IDOK;
    CloseHandle(holder);  // the user closed the product, then chose Retry
    holder = INVALID_HANDLE_VALUE;
    return IDRETRY;
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  EXPECT_EQ(0u, exitCode);

  struct Expected {
    const char* text;
    std::map<int, std::string> buttons;
  };
  const Expected expected[] = {
      {CONFIRM_TEXT, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}},
      {IN_USE_TEXT, {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}}},
      {FINISHED_TEXT, {{IDOK, "OK"}}},
  };
  const std::vector<SeenBox> seen = boxesShown(readSpyRecord(record_));
  ASSERT_EQ(3u, answered_.size()) << "the confirmation, the notice and the completion box";
  ASSERT_EQ(3u, seen.size()) << "each box seen once by the spy";
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(expected[i].text, answered_[i].text);
    EXPECT_EQ(expected[i].buttons, seen[i].buttons);
    EXPECT_EQ(std::vector<std::string>{"information"}, seen[i].icons);
  }
  EXPECT_FALSE(fileExists(main_));
  EXPECT_FALSE(fileExists(help_));
  // The run went through: the program deletes itself, through a batch file of the
  // temporary folder, before the test's folder goes.
  EXPECT_TRUE(waitFor(
      [&] { return !fileExists(program_) && batchFilesIn(folder_.file("temp")).empty(); }, 30000))
      << "the program did not delete itself";
}

// The platform refuses to make the confirmation box's window (a CBT hook on the program's
// thread): MessageBox fails, which is no OK, so the run ends with 0 as on Cancel. Nothing
// is removed, no progress dialog is asked for, and the program does not delete itself.
TEST_F(BoxesTest, ConfirmationThatCannotBeShownEndsTheRunRemovingNothing) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  DWORD exitCode = runSpied(WH_CBT, "spyRefuseDialogs", [](const BoxWatcher::Box&) {
    ADD_FAILURE() << "a box was shown";
    return IDCANCEL;
  });
  EXPECT_EQ(0u, exitCode);
  // Every dialog is refused: a progress dialog, or a box asked again, would be a second.
  size_t refused = 0;
  for (const SpyEvent& event : readSpyRecord(record_)) refused += event.event == "refused";
  EXPECT_EQ(1u, refused) << "the confirmation box alone was asked for, and refused";
  EXPECT_TRUE(fileExists(main_));
  EXPECT_TRUE(fileExists(help_));
  EXPECT_TRUE(fileExists(program_));
  EXPECT_TRUE(batchFilesIn(folder_.file("temp")).empty()) << "no self-deletion was set up";
}

}  // namespace
