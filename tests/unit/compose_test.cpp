/*
 * Checks how composeFilePath joins an entry's directory and name into the run state's work path.
 * Each row gives both parts and either the path expected or a refusal, which leaves the work path
 * empty. Directories that start with a full stop are resolved against the program folder, so the
 * test sets that folder before it goes through the rows.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/loader.h"
#include "stages/files.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "support.h"

namespace {

struct ComposeRow {
  const char* note;
  std::string directory;
  std::string name;
  std::string expected;  // "" with fits false: refused
  bool fits;
};

int compose(const std::string& directory, const std::string& name) {
  // The entry points into these copies, which must outlive the call. For an empty string, &d[0]
  // points at its terminator.
  std::string d = directory, n = name;
  FileEntry entry = {&d[0], &n[0], 0};
  return composeFilePath(runState.workPath, &entry);
}

TEST(ComposeFilePath, BuildsEachFormOfDirectory) {
  RunStateScope scope;
  copyText(runState.exeFolder, PATH_BUFFER_SIZE, "C:\\App\\");
  const std::string long250(250, 'd');
  // At the limit: 3 + 250 + 1 + 5 characters make 259 and fit; one more is refused.
  const ComposeRow rows[] = {
      {"absolute directory", "C:\\Tools", "x.dll", "C:\\Tools\\x.dll", true},
      {"directory with its backslash", "C:\\Tools\\", "x.dll", "C:\\Tools\\x.dll", true},
      {"full stop alone", ".", "x.exe", "C:\\App\\x.exe", true},
      {"directory entry below the program", ".\\bin", "", "C:\\App\\bin", true},
      {"subfolder with backslash", ".\\bin\\", "x.dll", "C:\\App\\bin\\x.dll", true},
      {"two full stops do not climb", "..\\Other", "x.dll", "C:\\App\\x.dll", true},
      {"full stop and letters", ".hidden", "x.dll", "C:\\App\\x.dll", true},
      {"empty directory", "", "x.txt", "x.txt", true},
      {"directory entry, absolute", "C:\\Tools", "", "C:\\Tools", true},
      {"exactly 259 characters", "C:\\" + std::string(250, 'a'), "b.txt",
       "C:\\" + std::string(250, 'a') + "\\b.txt", true},
      {"260 characters refused", "C:\\" + std::string(250, 'a'), "bb.txt", "", false},
      {"long directory alone refused", std::string(260, 'c'), "", "", false},
      {"long name refused", "C:\\", std::string(258, 'n'), "", false},
      {"long rest after the program folder refused", ".\\" + long250, "x.dll", "", false},
  };
  for (const ComposeRow& row : rows) {
    SCOPED_TRACE(row.note);
    // Old text shows whether a refusal really empties the path.
    copyText(runState.workPath, PATH_BUFFER_SIZE, "stale text");
    EXPECT_EQ(row.fits ? 1 : 0, compose(row.directory, row.name));
    EXPECT_EQ(row.expected, std::string(runState.workPath));
  }
}

}  // namespace
