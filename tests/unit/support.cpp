/*
 * Holds the shared fixtures of the unit tests, most of them scopes that set global state of the
 * program when built and put it back when they end. The state is process-wide and the destructors
 * write fixed values, not the earlier ones, so two scopes of one kind must not be nested. The rest
 * write and load a data stream, count heap blocks and record what a progress bar is sent.
 */
#include "support.h"

#include <commctrl.h>

#include "base/action_log.h"
#include "data/loader.h"
#include "base/memory.h"
#include "folders/shell_folders.h"
#include "base/run_state.h"
#include "run/startup.h"

RunStateScope::RunStateScope(Start start) {
  resetRunState();
  // Leaves the three path buffers unallocated, for tests that run the startup themselves.
  if (start == BEFORE_STARTUP) return;
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exePath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.workPath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
}

RunStateScope::~RunStateScope() {
  freeUninstallData();
  shutdown();
  resetRunState();
}

// Puts the stream behind `prefix` filler bytes and passes that length as its offset: with 16, the
// stream starts at byte 16. The result is the loader's own, or -100 when the file could not be
// written.
int loadStream(const TempFolder& folder, const std::vector<uint8_t>& stream, size_t prefix) {
  std::vector<uint8_t> file(prefix, 0xCC);
  file.insert(file.end(), stream.begin(), stream.end());
  std::string path = folder.file("data.bin");
  if (!writeWholeFile(path, file)) return -100;
  return readUninstallData(path.c_str(), static_cast<uint32_t>(prefix));
}

HeapFailureScope::HeapFailureScope(long before, long failures) {
  heapRequestsBeforeFailure = before;
  heapFailuresToCome = failures;
}

HeapFailureScope::~HeapFailureScope() {
  heapRequestsBeforeFailure = -1;
  heapFailuresToCome = -1;
}

// Counts the blocks of the whole process heap, so only the difference between two calls tells
// anything; 0 also means that the lock failed.
size_t busyHeapBlocks() {
  HANDLE heap = GetProcessHeap();
  size_t count = 0;
  if (!HeapLock(heap)) return 0;
  // HeapWalk starts at the first block only when lpData is null, hence the zeroed entry.
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++count;
  }
  HeapUnlock(heap);
  return count;
}

RefusedSpecialFolders::RefusedSpecialFolders(uint64_t mask) {
  specialFoldersRefused = mask;
}

RefusedSpecialFolders::~RefusedSpecialFolders() {
  specialFoldersRefused = 0;
}

PositionRecorder::PositionRecorder() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "DravelixPositionRecorder";
  RegisterClassA(&windowClass);  // fails harmlessly once the class exists
  window_ = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                            windowClass.hInstance, NULL);
  // Messages sent during creation arrive before this pointer is set, which is why windowProc
  // checks for null.
  if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PositionRecorder::~PositionRecorder() {
  if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK PositionRecorder::windowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  PositionRecorder* recorder =
      reinterpret_cast<PositionRecorder*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == PBM_SETPOS && recorder) {
    recorder->positions.push_back(wParam);
    if (recorder->onPosition) recorder->onPosition();
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

ActionLogScope::ActionLogScope(const TempFolder& folder, const std::string& name)
    : path_(folder.file(name)), opened_(openActionLog(path_.c_str()) != 0) {}

ActionLogScope::~ActionLogScope() {
  closeActionLog();
}

// Closes the log before reading it, so call this after the actions under test.
std::vector<std::string> ActionLogScope::lines() {
  closeActionLog();
  return linesOf(readText(path_));
}
