#include "../folders/path_helpers.h"
#include "../run/bounded_text.h"
#include "../run/run_state.h"
#include "loader.h"

// A directory that begins with a full stop is the program's folder; after ".\" its
// rest is appended, and anything else after the full stop is not used.
int composeFilePath(const FileEntry* entry) {
  char* path = runState.workPath;
  const char* directory = entry->directory;
  int fits;
  if (directory[0] == '.') {
    fits = copyText(path, PATH_BUFFER_SIZE, runState.exeFolder);
    if (fits && directory[1] == '\\') fits = appendText(path, PATH_BUFFER_SIZE, directory + 2);
  } else {
    fits = copyText(path, PATH_BUFFER_SIZE, directory);
  }
  if (fits && entry->name[0]) {
    fits = addTrailingBackslash(path, PATH_BUFFER_SIZE) &&
           appendText(path, PATH_BUFFER_SIZE, entry->name);
  }
  if (!fits) path[0] = '\0';
  return fits;
}
