/*
 * Checks the helpers that edit or judge a path as text: adding and taking away a final backslash,
 * comparing without regard to case, and telling full paths from others. Each test runs a table of
 * rows through one helper. The two that edit work in place, so every row is copied into a fresh
 * buffer, which is compared afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/path_helpers.h"
#include "base/bounded_text.h"

namespace {

struct PathRow {
  const char* note;
  std::string path;
  std::string expected;
  int result;  // addTrailingBackslash only
};

// 3 + 255 characters make 258, so one backslash and the terminator still fit 260 bytes; 259
// characters fill them. LONG259 is built from LONG258 and has to be defined after it.
const std::string LONG258 = "C:\\" + std::string(255, 'p');
const std::string LONG259 = LONG258 + "q";

TEST(PathHelpers, AddTrailingBackslash) {
  const PathRow rows[] = {
      {"empty stays empty", "", "", 1},
      {"bare drive", "c:", "c:\\", 1},
      {"drive root unchanged", "c:\\", "c:\\", 1},
      {"folder", "C:\\Tools", "C:\\Tools\\", 1},
      {"folder with its backslash", "C:\\Tools\\", "C:\\Tools\\", 1},
      {"258 characters reach 259", LONG258, LONG258 + "\\", 1},
      {"259 characters leave no room", LONG259, LONG259, 0},
      {"259 characters ending in a backslash", LONG258 + "\\", LONG258 + "\\", 1},
  };
  for (const PathRow& row : rows) {
    SCOPED_TRACE(row.note);
    char buffer[300];
    copyText(buffer, sizeof buffer, row.path.c_str());
    buffer[260] = 'X';  // the first byte past a 260-byte buffer
    // The result 1 covers paths that needed no change. 0 is for 259 characters without a final
    // backslash: the terminator already sits in byte 259, and the path must stay whole.
    EXPECT_EQ(row.result, addTrailingBackslash(buffer, 260));
    EXPECT_EQ(row.expected, std::string(buffer));
    EXPECT_EQ('X', buffer[260]);
  }
}

TEST(PathHelpers, StripTrailingBackslash) {
  const PathRow rows[] = {
      {"empty", "", "", 0},
      {"bare drive", "c:", "c:", 0},
      {"drive root keeps its backslash", "c:\\", "c:\\", 0},
      {"three backslashes are 3 bytes", "\\\\\\", "\\\\\\", 0},
      {"four bytes lose it", "c:\\d\\", "c:\\d", 0},
      {"only one of two goes", "C:\\Tools\\\\", "C:\\Tools\\", 0},
      {"no backslash to take", "C:\\Tools", "C:\\Tools", 0},
      {"259 characters", LONG258 + "\\", LONG258, 0},
  };
  for (const PathRow& row : rows) {
    SCOPED_TRACE(row.note);
    char buffer[260];
    copyText(buffer, sizeof buffer, row.path.c_str());
    // A drive root has to keep its backslash, since "c:" alone means the current folder of that
    // drive.
    stripTrailingBackslash(buffer);
    EXPECT_EQ(row.expected, std::string(buffer));
  }
}

// Only A-Z and a-z fold into each other; every other byte has to match exactly.
TEST(PathHelpers, SameTextFoldsOnlyAsciiLetters) {
  // "[" and "{" (0x5B, 0x7B), "@" and the grave accent (0x40, 0x60), and 0xC4 and 0xE4 each differ
  // by 0x20, just as "A" and "a" do, so a fold that only flips that bit would wrongly match them.
  struct Row {
    const char* note;
    const char* a;
    const char* b;
    int same;
  } rows[] = {
      {"letters in other case", "C:\\Program Files", "c:\\PROGRAM FILES", 1},
      {"both empty", "", "", 1},
      {"one a prefix of the other", "C:\\Tools", "C:\\Tools\\", 0},
      {"the other a prefix of the one", "C:\\Tools\\", "C:\\Tools", 0},
      {"bracket is not a brace", "C:\\[x]", "C:\\{x}", 0},
      {"at sign is not a grave accent", "@", "`", 0},
      {"non-ASCII letters do not fold", "C:\\\xC4pfel", "C:\\\xE4pfel", 0},
      {"non-ASCII letters equal", "C:\\\xC4pfel", "c:\\\xC4PFEL", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(row.same, sameTextIgnoringCase(row.a, row.b));
  }
}

}  // namespace

// Only a drive path or a share is full; anything else depends on the current drive or
// folder.
TEST(PathHelpers, FullPaths) {
  struct Row {
    const char* path;
    int full;
  };
  const Row rows[] = {
      {"C:\\Data", 1},    {"z:\\", 1},      {"\\\\server\\share\\x", 1},
      {"\\Data\\*.*", 0}, {"Data\\*.*", 0}, {"C:Data", 0},
      {"\\\\", 0},        {"\\\\\\x", 0},   {"", 0},
      {"1:\\x", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.full, isFullPath(row.path));
  }
}
