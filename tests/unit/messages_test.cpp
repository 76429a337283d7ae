/*
 * Checks the texts shown to the user: how one argument is put into a template within a bounded
 * buffer, how a template is found by index, and how a failed load is reported. The formatText
 * tests work on plain strings alone. Where a MessageTableTest test needs texts, it loads a stream
 * built in memory, since getMessage and formatMessage answer from the table that the load leaves
 * behind, until freeUninstallData empties it. The last test needs a display and reads back the box
 * that appears.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "data/loader.h"
#include "base/memory.h"
#include "data/messages.h"
#include "ui/message_box.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "support.h"

namespace {

struct FormatRow {
  const char* note;
  std::string text;
  std::string argument;
  std::string expected;
};

TEST(FormatText, FillsOnlyTheFirstPlaceholder) {
  const std::string path = "C:\\Program Files\\App\\unins.exe";
  // A doubled sign shrinks only in a text that holds the characters %s: "100%% done" keeps both
  // signs, "%s is 100%% done" keeps one. In "100%%s" the pair is taken first, so the s is plain,
  // the argument goes unused and the result is "100%s".
  const FormatRow rows[] = {
      {"placeholder in the middle", "Cannot read %s now.", path, "Cannot read " + path + " now."},
      {"doubled sign without placeholder stays", "100%% done", path, "100%% done"},
      {"doubled sign with placeholder becomes one", "%s is 100%% done", path,
       path + " is 100% done"},
      {"capital S is no placeholder", "Path %S here", path, "Path %S here"},
      {"second placeholder copied", "%s and %s", "X", "X and %s"},
      {"other sequences copied", "%s %d %n %x %", "X", "X %d %n %x %"},
      {"other sequences without placeholder", "%d%%%n", "X", "%d%%%n"},
      {"doubled sign before s", "100%%s", "X", "100%s"},
      {"argument is not read as a format", "File %s", "a%sb%%c%n", "File a%sb%%c%n"},
      {"placeholder alone", "%s", "X", "X"},
      {"empty text", "", "X", ""},
      {"empty argument", "[%s]", "", "[]"},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.note);
    char out[MESSAGE_BUFFER_SIZE];
    // With no zero byte beforehand, the terminator that ends std::string(out) has to come from
    // formatText, even for the empty text.
    memset(out, 'Z', sizeof out);
    size_t n = formatText(out, sizeof out, row.text.c_str(), row.argument.c_str());
    EXPECT_EQ(row.expected, std::string(out));
    EXPECT_EQ(row.expected.size(), n);
  }
}

TEST(FormatText, NeverWritesPast1023CharactersAndTheTerminator) {
  const std::string longText(3000, 't');
  const std::string longArgument(3000, 'a');
  // The limit counts the whole result, not the argument: "<" takes 1 of the 1023 characters, so
  // 1022 of the argument's 3000 follow and the ">" is lost. Likewise "ab" leaves room for 1021.
  const FormatRow rows[] = {
      {"long text without placeholder", longText, "", std::string(1023, 't')},
      {"long argument", "<%s>", longArgument, "<" + std::string(1022, 'a')},
      {"long text after the placeholder", "%s" + longText, "ab", "ab" + std::string(1021, 't')},
      {"exactly 1023", std::string(1023, 'e'), "", std::string(1023, 'e')},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.note);
    char out[MESSAGE_BUFFER_SIZE + 16];
    memset(out, 'Z', sizeof out);
    formatText(out, MESSAGE_BUFFER_SIZE, row.text.c_str(), row.argument.c_str());
    EXPECT_EQ(row.expected, std::string(out));
    for (size_t i = MESSAGE_BUFFER_SIZE; i < sizeof out; ++i) ASSERT_EQ('Z', out[i]) << i;
  }
}

class MessageTableTest : public ::testing::Test {
 protected:
  void load(const std::vector<std::string>& texts) {
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in
    // the same test may just follow from a load that went wrong.
    ASSERT_EQ(LOAD_OK,
              loadStream(folder_, uninstpack::StreamBuilder().messages(texts).end().bytes()));
  }
  TempFolder folder_;
  RunStateScope scope_;
};

TEST_F(MessageTableTest, WithoutTableEveryTextIsEmpty) {
  for (int32_t index : {0, 1, 15, -1, INT_MAX}) EXPECT_STREQ("", getMessage(index)) << index;
  char out[MESSAGE_BUFFER_SIZE];
  formatMessage(out, MSG_DATA_UNREADABLE, "C:\\x.exe");
  EXPECT_STREQ("", out);
}

TEST_F(MessageTableTest, LooksUpByIndexInsideTheTableOnly) {
  load({"Title", "Confirm %s", "Done"});
  EXPECT_STREQ("Title", getMessage(0));
  EXPECT_STREQ("Done", getMessage(2));
  for (int32_t index : {3, 16, -1, INT_MIN, INT_MAX}) EXPECT_STREQ("", getMessage(index)) << index;
  freeUninstallData();
  EXPECT_STREQ("", getMessage(0)) << "after release every text is empty";
}

TEST_F(MessageTableTest, FormatsTheTextOfAnIndex) {
  load(MessageTexts()
           .set(MSG_DATA_UNREADABLE, "The file %s is damaged (100%%).")
           .set(MSG_CONFIRM, "Remove %s?"));
  char out[MESSAGE_BUFFER_SIZE];
  formatMessage(out, MSG_DATA_UNREADABLE, "C:\\A\\u.exe");
  EXPECT_STREQ("The file C:\\A\\u.exe is damaged (100%).", out);
  formatMessage(out, 40, "C:\\A\\u.exe");
  EXPECT_STREQ("", out);
  EXPECT_STREQ("Remove %s?", getMessage(MSG_CONFIRM)) << "plain texts are shown unchanged";
}

TEST_F(MessageTableTest, LoadErrorBoxShowsTheTextWithTheProgramPath) {
  if (!haveDisplay()) GTEST_SKIP() << "needs an X display";
  const MessageTexts texts = MessageTexts()
                                 .set(MSG_TITLE, "Uninstall Test Box")
                                 .set(MSG_DATA_UNREADABLE, "Cannot read %s.");
  // Messages, then a stream cut before its end: error 8 after the table was read.
  std::vector<uint8_t> stream = uninstpack::StreamBuilder().messages(texts).bytes();
  // The missing end makes the load fail, yet the messages read before it stay in the table; the
  // box below takes its caption and text from them.
  ASSERT_EQ(LOAD_UNREADABLE, loadStream(folder_, stream));
  copyText(runState.exePath, PATH_BUFFER_SIZE, "C:\\Program Files\\T\\unins.exe");
  BoxWatcher watcher(GetCurrentProcessId());
  reportLoadError(LOAD_UNREADABLE);
  watcher.stop();
  std::vector<BoxWatcher::Box> boxes = watcher.boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Uninstall Test Box", boxes[0].caption);
  EXPECT_EQ("Cannot read C:\\Program Files\\T\\unins.exe.", boxes[0].text);
}

}  // namespace
