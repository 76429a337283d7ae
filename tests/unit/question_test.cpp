// The question without its dialog: the answers askQuestion gives when it cannot or need
// not ask. None of this needs a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/records.h"
#include "support.h"
#include "ui/question.h"
#include "ui/resource_ids.h"

namespace {

// The unit tests carry no dialog templates, so a question that reaches DialogBoxParamA
// cannot open: IDNO. An empty question text must answer before that point.
TEST(AskQuestion, AnswersWithoutADialogWhenItCannotOrNeedNotAsk) {
  TempFolder folder;
  struct Row {
    const char* note;
    const char* question;
    bool memory;
    int answer;
  };
  const Row rows[] = {
      {"empty question text: yes to all, no dialog", "", true, IDC_YES_TO_ALL},
      {"a text without a dialog template: no", "Remove %s?", true, IDNO},
      {"no memory for the text: no", "Remove %s?", false, IDNO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    RunStateScope state;
    std::vector<std::string> texts(MSG_COUNT, "");
    texts[MSG_TITLE] = "Question";
    texts[MSG_READ_ONLY_QUESTION] = row.question;
    ASSERT_EQ(0, loadStream(folder, uninstpack::StreamBuilder().messages(texts).end().bytes()));
    size_t blocks = busyHeapBlocks();
    int answer;
    if (row.memory) {
      answer = askQuestion("C:\\Product\\readme.txt");
    } else {
      HeapFailureScope noMemory(0);
      answer = askQuestion("C:\\Product\\readme.txt");
    }
    EXPECT_EQ(row.answer, answer);
    EXPECT_EQ(blocks, busyHeapBlocks()) << "the text is released";
  }
}

}  // namespace
