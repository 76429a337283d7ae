/*
 * Checks how '#'-delimited folder tokens in a path are expanded, and how a token that names no
 * macro is reported. Most expected texts are computed at run time from what the platform itself
 * reports, so the tables hold on machines with different folder layouts. The fixture prepares
 * runState before each of its tests; rows then vary the platform flag, the program's folder,
 * registry values or the set of refused folders, and compare the expansion with the expected text.
 * Buffer limits, heap use and the behaviour without memory are tested by calling the expansion
 * directly, not through the helper.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "folders/folder_macros.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "support.h"

namespace {

// The whole expansion of `source`, read through a destination with room to spare; the
// length returned must be the length written.
std::string expand(const std::string& source) {
  // The destination is larger than the work area, so whatever fits there also fits here and
  // nothing is cut by capacity. The 'X' filling means a terminator can only come from the
  // expansion itself.
  std::vector<char> out(MACRO_WORK_AREA_SIZE + 100, 'X');
  int length = expandFolderMacros(out.data(), source.c_str(), static_cast<int>(out.size()));
  std::string text = out.data();
  // This suits only expansions that fit: a refused one returns MACRO_WORK_AREA_SIZE beside an
  // empty text and would fail here. The source is cut to 80 characters to keep the message short.
  EXPECT_EQ(static_cast<int>(text.size()), length) << source.substr(0, 80);
  return text;
}

std::string withoutBackslash(std::string path) {
  // The length test spares a drive root: "C:\" has exactly 3 characters and stays whole, while
  // "C:\Temp\" becomes "C:\Temp".
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// `path` with its last `levels` components cut away, backslash included.
std::string parentOf(std::string path, int levels) {
  // Each pass erases from the last backslash to the end: "C:\A\B\C" with 2 levels gives "C:\A".
  // The path must hold at least `levels` backslashes, because erase throws when rfind finds none.
  // A folder directly in a drive root gives "C:", without a backslash.
  for (int i = 0; i < levels; ++i) path.erase(path.rfind('\\'));
  return path;
}

std::string tempFolderPath() {
  char path[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, path);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
  // become "", which the caller's length assertion then reports.
  return n == 0 || n >= MAX_PATH ? "" : path;
}

// A fresh RunState on NT, with the program's folder in a temporary folder of its own.
class FolderMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    runState.isNt = 1;
    // The folder is stored with a trailing backslash, although "#InstallDir#" is expected to
    // expand without it.
    setInstallFolder(install.path() + "\\");
  }
  // This must return void because ASSERT_TRUE leaves the function with a plain return on failure.
  void setInstallFolder(const std::string& folder) {
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, folder.c_str()));
  }

  RunStateScope scope;
  TempFolder install;
};

// The strings are std::string and not literals because most expected values are put together at
// run time.
struct TextRow {
  const char* note;
  std::string source;
  std::string expected;
};

// Tokens are matched whatever their letter case: "#Windows#", "#WINDOWS#" and "#windows#" must
// give the same folder.
TEST_F(FolderMacros, EveryTokenGivesThePlatformFolder) {
  const TextRow rows[] = {
      {"Windows", "#Windows#", windowsFolderPath()},
      {"System", "#System#", systemFolderPath()},
      {"temporary", "#TempDir#", withoutBackslash(tempFolderPath())},
      {"Common Files", "#CommonFiles#", folderValue("CommonFilesDir")},
      {"Program Files", "#Program Files#", folderValue("ProgramFilesDir")},
      {"documents", "#MyDocuments#", shellFolderPath(CSIDL_PERSONAL)},
      {"desktop", "#Desktop#", shellFolderPath(CSIDL_DESKTOPDIRECTORY)},
      {"application data", "#AppData#", shellFolderPath(CSIDL_APPDATA)},
      {"local application data", "#LocalAppData#", shellFolderPath(CSIDL_LOCAL_APPDATA)},
      {"all users' application data", "#AllUsersAppData#", shellFolderPath(CSIDL_COMMON_APPDATA)},
      {"all users' documents", "#AllUsersDocuments#", shellFolderPath(CSIDL_COMMON_DOCUMENTS)},
      {"all users' desktop", "#AllUsersDesktop#", shellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY)},
      {"user's profile", "#UserDir#", shellFolderPath(CSIDL_PROFILE)},
      {"all users' folder", "#AllUsersDir#", parentOf(shellFolderPath(CSIDL_COMMON_DOCUMENTS), 1)},
      {"program's folder", "#InstallDir#", install.path()},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.note);
    // More than 3 characters rules out both a failed lookup ("") and a drive root. Without this,
    // an empty expected value could match an empty expansion and the row would prove nothing.
    ASSERT_GT(row.expected.size(), 3u) << "the platform does not report this folder";
    ASSERT_NE('\\', row.expected.back());
    EXPECT_EQ(row.expected, expand(row.source));
    EXPECT_EQ(row.expected, expand(upper(row.source)));
    EXPECT_EQ(row.expected, expand(lower(row.source)));
  }
}

// Hashes pair from left to right, and a hash without a partner is ordinary text. In
// "#Windows##System#" the first pairs with the second and the third with the fourth, so the middle
// "##" is no empty token. A pair whose name is unknown vanishes with its hashes, and a blank
// counts as part of the name: "a#Windows #b" gives "ab".
TEST_F(FolderMacros, TextAroundTokens) {
  const std::string windows = windowsFolderPath();
  const std::string programFiles = folderValue("ProgramFilesDir");
  const TextRow rows[] = {
      {"empty", "", ""},
      {"no token", "C:\\Tools\\x.exe", "C:\\Tools\\x.exe"},
      {"a single # and what follows stay", "C:\\a#b\\c", "C:\\a#b\\c"},
      {"a lone #", "#", "#"},
      {"a # after a token", "#Windows#\\a#b", windows + "\\a#b"},
      {"text around a token", "\"#Windows#\\x.exe\" /s", "\"" + windows + "\\x.exe\" /s"},
      {"two tokens side by side", "#Windows##System#", windows + systemFolderPath()},
      {"a blank inside a token", "a#Windows #b", "ab"},
      {"an unknown token between words", "left#Nothing#right", "leftright"},
      {"two # with nothing between", "x##y", "xy"},
      {"Program Files is written with a blank", "#Program Files#\\x", programFiles + "\\x"},
      {"and not without", "#ProgramFiles#\\x", "\\x"},
      {"Common Files is written without a blank", "#Common Files#\\x", "\\x"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(row.expected, expand(row.source));
  }
}

// A drive root keeps its backslash, so "C:\" followed by "\x" gives two backslashes in a row. The
// last row puts a token into the folder's own name: inserted text must be copied as it is, not
// expanded in turn.
TEST_F(FolderMacros, ProgramFolder) {
  struct Row {
    const char* note;
    std::string folder;
    std::string expected;
  } rows[] = {
      {"a drive root keeps its backslash", "C:\\", "C:\\\\x"},
      {"a folder loses it", "C:\\Apps\\Tool\\", "C:\\Apps\\Tool\\x"},
      {"a resolved folder is not scanned again", "C:\\a#Windows#b\\", "C:\\a#Windows#b\\x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    setInstallFolder(row.folder);
    EXPECT_EQ(row.expected, expand("#InstallDir#\\x"));
  }
}

// The return value is the full length without the terminator, whatever the capacity, so a caller
// can detect a cut text or measure first. If the Windows folder is "C:\Windows", the full text has
// 12 characters: capacity 13 holds it, and capacity 12 gives "C:\Windows\".
TEST_F(FolderMacros, Capacity) {
  const char* source = "#Windows#\\x";
  const std::string full = windowsFolderPath() + "\\x";
  const int length = static_cast<int>(full.size());
  EXPECT_EQ(length, expandFolderMacros(NULL, source, 0)) << "measuring";
  EXPECT_EQ(length, expandFolderMacros(NULL, source, 100)) << "measuring with a capacity";
  struct Row {
    const char* note;
    int capacity;
    std::string expected;
  } rows[] = {
      {"capacity 0 leaves the destination alone", 0, "untouched"},
      {"exactly fitting", length + 1, full},
      {"one byte short", length, full.substr(0, length - 1)},
      {"room for the terminator only", 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // Set afresh for each row. With capacity 0 this text must survive, which shows that not even a
    // terminator is written.
    char destination[300] = "untouched";
    EXPECT_EQ(length, expandFolderMacros(destination, source, row.capacity));
    EXPECT_EQ(row.expected, std::string(destination));
  }
}

// The folders the platform always finds, refused through the test hook, and the two
// platforms' fallbacks for them.
TEST_F(FolderMacros, FallbacksForFoldersThePlatformCannotLocate) {
  const std::string windows = windowsFolderPath() + "\\";
  // Looked up before any refusal is in force, so this is the real folder the fallbacks are
  // measured against.
  const std::string appData = shellFolderPath(CSIDL_APPDATA);
  // For an application data folder "D:\P\me\Data", a1 is "D:\P\me" and a2 is "D:\P", so the NT
  // fallback for the all users' documents would be "D:\P\All Users\Documents".
  const std::string a1 = parentOf(appData, 1), a2 = parentOf(appData, 2);
  // Bit n of the mask refuses the folder whose CSIDL is n. The mask needs 64 bits: CSIDL_PROFILE
  // is 40 and CSIDL_COMMON_DOCUMENTS is 46.
  const uint64_t noAppData = 1ull << CSIDL_APPDATA;
  // `refused` is a CSIDL number, while `alsoRefused` is already a mask, 0 adding nothing. On NT
  // the fallbacks start from the application data folder, and from "Profiles" in the Windows
  // folder when that is refused too, except that the user's profile then becomes "c:\". Elsewhere
  // they start from the Windows folder. Documents and desktop have no fallback, and their tokens
  // stay in the text, unlike unknown ones, which vanish. The last row refuses an unrelated folder
  // to show that a folder the platform finds is preferred to the fallback.
  struct Row {
    const char* note;
    int isNt;
    int refused;
    uint64_t alsoRefused;
    const char* token;
    std::string expected;
  } rows[] = {
      {"documents have none", 1, CSIDL_PERSONAL, 0, "#MyDocuments#", "#MyDocuments#"},
      {"desktop has none", 0, CSIDL_DESKTOPDIRECTORY, 0, "#Desktop#", "#Desktop#"},
      {"NT application data", 1, CSIDL_APPDATA, 0, "#AppData#",
       windows + "Profiles\\Administrator\\Application Data"},
      {"NT local application data", 1, CSIDL_LOCAL_APPDATA, 0, "#LocalAppData#",
       a1 + "\\Local Settings\\Application Data"},
      {"NT local application data without application data", 1, CSIDL_LOCAL_APPDATA, noAppData,
       "#LocalAppData#", windows + "Profiles\\Administrator\\Local Settings\\Application Data"},
      {"NT all users' application data", 1, CSIDL_COMMON_APPDATA, 0, "#AllUsersAppData#",
       a2 + "\\All Users\\Application Data"},
      {"NT all users' application data without application data", 1, CSIDL_COMMON_APPDATA,
       noAppData, "#AllUsersAppData#", windows + "Profiles\\All Users\\Application Data"},
      {"NT all users' documents", 1, CSIDL_COMMON_DOCUMENTS, 0, "#AllUsersDocuments#",
       a2 + "\\All Users\\Documents"},
      {"NT all users' documents without application data", 1, CSIDL_COMMON_DOCUMENTS, noAppData,
       "#AllUsersDocuments#", windows + "Profiles\\All Users\\Documents"},
      {"NT all users' desktop", 1, CSIDL_COMMON_DESKTOPDIRECTORY, 0, "#AllUsersDesktop#",
       a2 + "\\All Users\\Desktop"},
      {"NT all users' desktop without application data", 1, CSIDL_COMMON_DESKTOPDIRECTORY,
       noAppData, "#AllUsersDesktop#", windows + "Profiles\\All Users\\Desktop"},
      {"NT user's profile", 1, CSIDL_PROFILE, 0, "#UserDir#", a1},
      {"NT user's profile without application data", 1, CSIDL_PROFILE, noAppData, "#UserDir#",
       "c:\\"},
      {"NT all users' folder", 1, CSIDL_COMMON_DOCUMENTS, 0, "#AllUsersDir#", a2 + "\\All Users"},
      {"NT all users' folder without application data", 1, CSIDL_COMMON_DOCUMENTS, noAppData,
       "#AllUsersDir#", windows + "Profiles\\All Users"},
      {"application data elsewhere", 0, CSIDL_APPDATA, 0, "#AppData#",
       windows + "Application Data"},
      {"local application data elsewhere", 0, CSIDL_LOCAL_APPDATA, 0, "#LocalAppData#",
       windows + "Application Data"},
      {"all users' application data elsewhere", 0, CSIDL_COMMON_APPDATA, 0, "#AllUsersAppData#",
       windows + "All Users\\Application Data"},
      {"all users' documents elsewhere", 0, CSIDL_COMMON_DOCUMENTS, 0, "#AllUsersDocuments#",
       windows + "All Users\\Documents"},
      {"all users' desktop elsewhere", 0, CSIDL_COMMON_DESKTOPDIRECTORY, 0, "#AllUsersDesktop#",
       windows + "All Users\\Desktop"},
      {"user's profile elsewhere", 0, CSIDL_PROFILE, 0, "#UserDir#", windowsFolderPath()},
      {"all users' folder elsewhere", 0, CSIDL_COMMON_DOCUMENTS, 0, "#AllUsersDir#",
       windows + "All Users"},
      {"a folder that is found wins elsewhere too", 0, CSIDL_PERSONAL, 0, "#AppData#", appData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    runState.isNt = row.isNt;
    // Made inside the loop, so one row's refusals end before the next row begins.
    RefusedSpecialFolders refused((1ull << row.refused) | row.alsoRefused);
    EXPECT_EQ(row.expected, expand(row.token));
  }
}

// The Program Files and Common Files values, each changed for the test and put back.
TEST_F(FolderMacros, ProgramAndCommonFilesValues) {
  // Common Files can be derived from Program Files, but not the reverse: without its own value
  // "#Program Files#" stays as written. In the last row the root's backslash is kept, so "#Program
  // Files#x" gives "D:\x" with no separator in the source.
  struct Row {
    const char* note;
    const char* commonFiles;   // NULL: value removed
    const char* programFiles;  // NULL: value removed
    const char* source;
    const char* expected;
  } rows[] = {
      {"Common Files as stored, less its backslash", "C:\\Dravelix CF\\", "C:\\Dravelix PF",
       "#CommonFiles#", "C:\\Dravelix CF"},
      {"Common Files in Program Files", NULL, "C:\\Dravelix PF", "#CommonFiles#",
       "C:\\Dravelix PF\\Common Files"},
      {"the same when Program Files has its backslash", NULL, "C:\\Dravelix PF\\", "#CommonFiles#",
       "C:\\Dravelix PF\\Common Files"},
      {"neither value: the token stays", NULL, NULL, "#CommonFiles#\\x", "#CommonFiles#\\x"},
      {"no Program Files value: the token stays", "C:\\Dravelix CF", NULL, "#Program Files#",
       "#Program Files#"},
      {"Program Files in a drive root", "C:\\Dravelix CF", "D:\\", "#Program Files#x", "D:\\x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    RegistryValueScope common(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    RegistryValueScope program(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "ProgramFilesDir");
    // Both values are set or removed in every row, so no result depends on what the machine has
    // stored.
    ASSERT_TRUE(row.commonFiles ? common.set(row.commonFiles) : common.remove());
    ASSERT_TRUE(row.programFiles ? program.set(row.programFiles) : program.remove());
    EXPECT_EQ(std::string(row.expected), expand(row.source));
  }
}

// The all-users folder is the parent of the all-users documents, and a drive root keeps
// its backslash; the user's folder taken from the application data has no such rule.
TEST_F(FolderMacros, ParentsInADriveRoot) {
  {
    MovedShellFolder documents(HKEY_LOCAL_MACHINE, "Common Documents", "C:\\DravelixDocs");
    ASSERT_TRUE(documents.moved());
    // Confirms that the platform reports the moved folder; otherwise the expansion below would be
    // compared with a parent that was never in use.
    ASSERT_EQ("C:\\DravelixDocs", shellFolderPath(CSIDL_COMMON_DOCUMENTS));
    EXPECT_EQ("C:\\", expand("#AllUsersDir#"));
  }
  {
    MovedShellFolder appData(HKEY_CURRENT_USER, "AppData", "C:\\DravelixData");
    ASSERT_TRUE(appData.moved());
    ASSERT_EQ("C:\\DravelixData", shellFolderPath(CSIDL_APPDATA));
    // With the profile refused, "#UserDir#" falls back to the parent of the application data
    // folder, here "C:".
    RefusedSpecialFolders refused(1ull << CSIDL_PROFILE);
    EXPECT_EQ("C:", expand("#UserDir#"));
  }
}

// The work area is never overrun: an expansion that would not fit it is refused as a
// whole, with a length no buffer holds and an empty destination.
TEST_F(FolderMacros, ExpansionsTooLongForTheWorkArea) {
  const size_t last = MACRO_WORK_AREA_SIZE - 1;  // the longest expansion that fits
  const std::string appData = shellFolderPath(CSIDL_APPDATA);
  // The filler is sized so that filler and folder together give exactly `last` characters, or one
  // more. What counts is the expanded length, not the length of the token's name. In the last row
  // the source has `last` characters and the result 3 fewer.
  struct Row {
    const char* note;
    std::string source;
    bool fits;
    std::string expected;
  } rows[] = {
      {"plain text that just fits", std::string(last, 'a'), true, std::string(last, 'a')},
      {"plain text one byte longer", std::string(last + 1, 'a'), false, ""},
      {"a folder that just fits", std::string(last - appData.size(), 'a') + "#AppData#", true,
       std::string(last - appData.size(), 'a') + appData},
      {"a folder one byte longer", std::string(last - appData.size() + 1, 'a') + "#AppData#", false,
       ""},
      {"a vanishing token at the end", std::string(last - 3, 'a') + "#x#", true,
       std::string(last - 3, 'a')},
  };
  // Counted after the rows are built, so their strings are in both counts. Each destination is
  // freed at the end of its pass, so a difference points to a block kept by an expansion, refused
  // ones included.
  const size_t blocks = busyHeapBlocks();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // Larger than the work area, so a refusal can only come from the work area's limit and not
    // from the capacity.
    std::vector<char> destination(MACRO_WORK_AREA_SIZE + 100, 'X');
    int length = expandFolderMacros(destination.data(), row.source.c_str(),
                                    static_cast<int>(destination.size()));
    // A refusal returns MACRO_WORK_AREA_SIZE, one more than the longest expansion that fits, so it
    // cannot be mistaken for a real length.
    EXPECT_EQ(row.fits ? static_cast<int>(row.expected.size()) : int{MACRO_WORK_AREA_SIZE}, length);
    EXPECT_EQ(row.expected, std::string(destination.data()));
    EXPECT_EQ(length, expandFolderMacros(NULL, row.source.c_str(), 0)) << "measuring";
  }
  EXPECT_EQ(blocks, busyHeapBlocks()) << "a work area was not given back";
}

// Without a work area the source comes back as it is, with its own length.
TEST_F(FolderMacros, NoWorkArea) {
  HeapFailureScope noMemory(0);
  char destination[64] = "untouched";
  // 11 is the length of the unexpanded source: 9 for "#Windows#" and 2 for "\x".
  EXPECT_EQ(11, expandFolderMacros(destination, "#Windows#\\x", sizeof destination));
  EXPECT_STREQ("#Windows#\\x", destination);
  // Capacity still applies to the copied source: 5 bytes hold 4 characters and the terminator,
  // while the full length is returned.
  EXPECT_EQ(11, expandFolderMacros(destination, "#Windows#\\x", 5));
  EXPECT_STREQ("#Win", destination);
}

}  // namespace

// The token that makes a path unusable, paired as the expansion pairs the '#'s; what it
// says goes to the log.
TEST(UnknownMacros, AreFoundAsTheExpansionPairsTheirHashes) {
  // The first token without a known name is reported, hashes included. These are the tokens the
  // expansion would drop, "##" among them. Pairing decides what a token is: in
  // "#Windows#x#System#" the "x" lies between two pairs and is not reported.
  struct Row {
    const char* note;
    std::string source;
    std::string reason;  // "": every token names a macro
  };
  const Row rows[] = {
      {"no token", "C:\\Data\\*.*", ""},
      {"known tokens in any letter case", "#INSTALLDIR#\\a\\#program files#\\#TempDir#", ""},
      {"a misspelt macro", "#InstalDir#\\Data\\*.*", "unknown macro #InstalDir#"},
      {"a known token and then an unknown one", "#AppData#\\Maker\\#Prodct#\\*.*",
       "unknown macro #Prodct#"},
      {"a blank inside", "#Program  Files#\\x", "unknown macro #Program  Files#"},
      {"two hashes with nothing between them", "##D:\\x", "unknown macro ##"},
      {"a lone '#' is no token", "#cache\\*.*", ""},
      {"the text between two tokens is no token", "#Windows#x#System#", ""},
      {"a token too long for the line is cut", "#" + std::string(100, 'x') + "#\\x",
       "unknown macro #" + std::string(45, 'x') + "..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // The 64 bytes explain the cut row: "unknown macro #" takes 15, then 45 letters, 3 dots and
    // the terminator fill the buffer exactly. It starts empty for each row, so a source without an
    // unknown token must leave it empty.
    char reason[64] = "";
    EXPECT_EQ(row.reason.empty() ? 0 : 1,
              findUnknownMacro(row.source.c_str(), reason, sizeof reason));
    EXPECT_EQ(row.reason, std::string(reason));
  }
}
