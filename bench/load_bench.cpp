// Loading a large data stream, against the least any loader must do: one ReadFile of the
// same bytes and one heap allocation per entry. Prints both times and their ratio.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "data/loader.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "uninstpack.h"

namespace {

// Every run with the same count gives the same bytes. Each folder name serves 200 consecutive
// entries: entry 450 becomes folder002, file000450.dat, with the number 2 (450 % 16). The widths
// are minimums, so entry 200000 gets folder1000.
std::vector<uint8_t> makeStream(size_t count) {
  std::vector<uninstpack::FileRec> files;
  files.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char directory[64], name[32];
    snprintf(directory, sizeof directory, "C:\\Program Files\\Bench\\folder%03zu", i / 200);
    snprintf(name, sizeof name, "file%06zu.dat", i);
    files.push_back({directory, name, static_cast<uint8_t>(i % 16)});
  }
  return uninstpack::StreamBuilder()
      .messages(std::vector<std::string>(16, "text"))
      .files(files)
      .end()
      .bytes();
}

// Times the load alone: the clock stops before the result is checked and the data freed. A failed
// load ends the process, so its time never enters the minimum that main keeps.
double timeLoader(const char* path) {
  double start = now();
  int code = readUninstallData(path, 0);
  double elapsed = now() - start;
  if (code != LOAD_OK) {
    fprintf(stderr, "load failed with %d\n", code);
    ExitProcess(1);
  }
  freeUninstallData();
  return elapsed;
}

// One ReadFile of the whole file and `count` heap blocks of the entries' size.
double timeBaseline(const char* path, size_t count, size_t entryBytes) {
  double start = now();
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD size = GetFileSize(file, NULL);
  void* data = HeapAlloc(GetProcessHeap(), 0, size);
  DWORD got = 0;
  ReadFile(file, data, size, &got, NULL);
  CloseHandle(file);
  // The pointer array is allocated and filled inside the timed span, so its small cost counts
  // towards the baseline. Zeroing the blocks counts too; freeing them does not.
  std::vector<void*> blocks(count);
  for (size_t i = 0; i < count; ++i)
    blocks[i] = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, entryBytes);
  double elapsed = now() - start;
  for (void* block : blocks) HeapFree(GetProcessHeap(), 0, block);
  HeapFree(GetProcessHeap(), 0, data);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that does not start with a number gives 0 entries, not the default.
  const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100000;
  const int rounds = 7;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string path = std::string(temp) + "dravelix-load-bench.bin";
  std::vector<uint8_t> stream = makeStream(count);
  std::string error;
  if (!uninstpack::writeFile(path, stream, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  resetRunState();
  const size_t entryBytes = sizeof(FileEntry) + 48;
  // Starting values in seconds, far above a real round, so the first round replaces them.
  double loader = 1e9, baseline = 1e9;
  for (int i = 0; i < rounds; ++i) {  // alternate, keep the best of each
    baseline = std::min(baseline, timeBaseline(path.c_str(), count, entryBytes));
    loader = std::min(loader, timeLoader(path.c_str()));
  }
  // Both timers open the file by its path in every round, so it must stay until the loop ends.
  DeleteFileA(path.c_str());
  printf("entries: %zu, stream: %zu bytes\n", count, stream.size());
  printf("loader:   %.2f ms\n", loader * 1000);
  printf("baseline: %.2f ms (one ReadFile + %zu heap allocations)\n", baseline * 1000, count);
  // Loader time over baseline time: 30 ms against 20 ms prints 1.50, and lower is better.
  printf("ratio:    %.2f\n", loader / baseline);
  return 0;
}
