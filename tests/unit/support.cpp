#include "support.h"

#include <cstdio>

#include "data/loader.h"
#include "data/memory.h"
#include "run/run_state.h"

TempFolder::TempFolder() {
  char base[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, base);
  if (n == 0 || n >= MAX_PATH) return;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%sdravelix-test-%lu-%u", base, GetCurrentProcessId(), counter++);
    if (CreateDirectoryA(name, NULL)) path_ = name;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) removeTree(path_);
}

void removeTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = bytes.empty() ||
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  CloseHandle(file);
  return ok && written == bytes.size();
}

RunStateScope::RunStateScope() {
  resetRunState();
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exePath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.workPath);
  allocateZeroedBlock(PATH_BUFFER_SIZE, &runState.exeFolder);
}

RunStateScope::~RunStateScope() {
  freeUninstallData();
  releaseBlock(&runState.exePath);
  releaseBlock(&runState.workPath);
  releaseBlock(&runState.exeFolder);
  resetRunState();
}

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

size_t busyHeapBlocks() {
  HANDLE heap = GetProcessHeap();
  size_t count = 0;
  if (!HeapLock(heap)) return 0;
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++count;
  }
  HeapUnlock(heap);
  return count;
}
