// The progress call without its dialog: what setProgress sends and serves, and the queue
// after pumpPendingMessages. None of this needs a display.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "data/records.h"
#include "base/run_state.h"
#include "support.h"
#include "ui/progress.h"
#include "ui/resource_ids.h"

namespace {

const UINT PROBE = WM_APP + 7;

// A message-only window that stands in for the progress bar: it records the positions it
// is sent, and counts the probe messages that reach it through the queue.
struct Recorder {
  std::vector<WPARAM> positions;
  int probesServed = 0;
};
Recorder recorder;

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PBM_SETPOS) recorder.positions.push_back(wParam);
  if (message == PROBE) ++recorder.probesServed;
  return DefWindowProcA(window, message, wParam, lParam);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = Recorder();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "ProgressRecorder";
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, "ProgressRecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                              GetModuleHandleA(NULL), NULL);
    ASSERT_NE(nullptr, window_);
  }
  void TearDown() override {
    DestroyWindow(window_);
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
    }
  }

  RunStateScope state_;
  HWND window_ = NULL;
};

TEST_F(ProgressTest, SendsOnlyChangedPercentagesAndServesTheQueueThen) {
  struct Step {
    const char* note;
    uint32_t percentage;
    uint32_t shown;  // lastProgress afterwards
    bool sent;       // a position reached the bar, and the queue was served
  };
  const Step steps[] = {
      {"the first 0 of a run does nothing", 0, 0, false},
      {"a new value", 40, 40, true},
      {"the same value again", 40, 40, false},
      {"above 100 shows 100", 150, 100, true},
      {"then 100 does nothing", 100, 100, false},
      {"the largest value counts as 100 too", 0xFFFFFFFFu, 100, false},
      {"a lower value moves the bar back", 30, 30, true},
      {"back to 0", 0, 0, true},
  };
  runState.progressBar = window_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.note);
    recorder = Recorder();
    ASSERT_TRUE(PostMessageA(window_, PROBE, 0, 0));
    setProgress(step.percentage);
    EXPECT_EQ(step.shown, runState.lastProgress);
    if (step.sent) {
      EXPECT_EQ(std::vector<WPARAM>{step.shown}, recorder.positions);
      EXPECT_EQ(1, recorder.probesServed);
    } else {
      EXPECT_TRUE(recorder.positions.empty());
      EXPECT_EQ(0, recorder.probesServed) << "nothing is dispatched for an unchanged value";
      MSG message;
      EXPECT_TRUE(PeekMessageA(&message, window_, PROBE, PROBE, PM_REMOVE));
    }
  }
}

TEST_F(ProgressTest, WithoutABarOnlyTheValueChangesAndTheQueueIsServed) {
  ASSERT_TRUE(PostMessageA(window_, PROBE, 0, 0));
  setProgress(55);
  EXPECT_EQ(55u, runState.lastProgress);
  EXPECT_TRUE(recorder.positions.empty());
  EXPECT_EQ(1, recorder.probesServed);
}

TEST_F(ProgressTest, PumpServesEveryQueuedMessageDropsTheQuitMessageAndNeverWaits) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageA(window_, PROBE, 0, 0));
  PostQuitMessage(0);
  ASSERT_TRUE(PostMessageA(window_, PROBE, 0, 0));
  pumpPendingMessages();
  EXPECT_EQ(4, recorder.probesServed) << "messages after the quit message are served too";
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE)) << "the quit message is gone";
  pumpPendingMessages();  // an empty queue: returns at once
  EXPECT_EQ(4, recorder.probesServed);
}

}  // namespace
