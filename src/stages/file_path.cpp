// The full path of a file entry, as the file stage and the install-folder stage use it.
#include "../base/bounded_text.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "files.h"

// A directory that begins with a full stop is the program's folder; after ".\" its
// rest is appended, and anything else after the full stop is not used.
int composeFilePath(char* path, const FileEntry* entry) {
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
