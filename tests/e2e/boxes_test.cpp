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

#include "support/files.h"
#include "support/packed_program.h"

namespace {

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
    packProgram(readLinuxFile(DRAVELIX_PROGRAM), streamOfManifest(manifest()), program_);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(CreateDirectoryA(folder_.file("app").c_str(), NULL));
    ASSERT_TRUE(writeWholeFile(main_, {'M', 'Z'}));
    ASSERT_TRUE(writeWholeFile(help_, {'?'}));
    // A self-deletion's batch file would go into this folder, where the test looks.
    ASSERT_TRUE(temporary_.made());
  }

  TempFolder folder_;
  std::string program_ = folder_.file("uninstall.exe");
  std::string main_ = folder_.file("app\\main.exe");
  std::string help_ = folder_.file("app\\help.txt");
  std::string record_ = folder_.file("spy.log");
  TemporaryFolderScope temporary_{folder_.file("temp")};
};

// Confirmation, the files-in-use notice (its file is held open until the user chooses
// Retry) and the completion box, each with its buttons and the information icon.
TEST_F(BoxesTest, EachBoxShowsItsButtonsAndTheInformationIcon) {
  if (!haveDisplay()) GTEST_SKIP() << "boxes need an X display";
  HANDLE holder = CreateFileA(main_.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  ProgramRun run = runWatched(program_, "", record_, [&](const BoxWatcher::Box& box) {
    if (box.text != IN_USE_TEXT) return IDOK;
    CloseHandle(holder);  // the user closed the product, then chose Retry
    holder = INVALID_HANDLE_VALUE;
    return IDRETRY;
  });
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  EXPECT_EQ(0u, run.exitCode);

  struct Expected {
    const char* text;
    std::map<int, std::string> buttons;
  };
  const Expected expected[] = {
      {CONFIRM_TEXT, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}},
      {IN_USE_TEXT, {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}}},
      {FINISHED_TEXT, {{IDOK, "OK"}}},
  };
  const std::vector<SeenBox> seen = boxesShown(run.events);
  ASSERT_EQ(3u, run.boxes.size()) << "the confirmation, the notice and the completion box";
  ASSERT_EQ(3u, seen.size()) << "each box seen once by the spy";
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(expected[i].text, run.boxes[i].text);
    EXPECT_EQ(expected[i].buttons, seen[i].buttons);
    EXPECT_EQ(std::vector<std::string>{"information"}, seen[i].icons);
  }
  EXPECT_FALSE(exists(main_));
  EXPECT_FALSE(exists(help_));
  // The run went through: the program deletes itself, through a batch file of the
  // temporary folder, before the test's folder goes.
  EXPECT_TRUE(
      waitFor([&] { return !exists(program_) && batchFilesIn(folder_.file("temp")).empty(); },
              SELF_DELETION_LIMIT_MS))
      << "the program did not delete itself";
}

// The platform refuses to make the confirmation box's window (a CBT hook on the program's
// thread): MessageBox fails, which is no OK, so the run ends with 0 as on Cancel. Nothing
// is removed, no progress dialog is asked for, and the program does not delete itself.
TEST_F(BoxesTest, ConfirmationThatCannotBeShownEndsTheRunRemovingNothing) {
  if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
  ProgramRun run = runWatched(
      program_, "", record_,
      [](const BoxWatcher::Box&) {
        ADD_FAILURE() << "a box was shown";
        return IDCANCEL;
      },
      WindowSpy::REFUSE_DIALOGS);
  EXPECT_EQ(0u, run.exitCode);
  // Every dialog is refused: a progress dialog, or a box asked again, would be a second.
  size_t refused = 0;
  for (const SpyEvent& event : run.events) refused += event.event == "refused";
  EXPECT_EQ(1u, refused) << "the confirmation box alone was asked for, and refused";
  EXPECT_TRUE(exists(main_));
  EXPECT_TRUE(exists(help_));
  EXPECT_TRUE(exists(program_));
  EXPECT_TRUE(batchFilesIn(folder_.file("temp")).empty()) << "no self-deletion was set up";
  EXPECT_TRUE(run.started.empty()) << "the run left a process running";
}

}  // namespace
