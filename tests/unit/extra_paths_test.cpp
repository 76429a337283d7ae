// The extra-path stage on real folder trees, walked through the real current folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/loader.h"
#include "base/path_helpers.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "stages/extra_paths.h"
#include "stages/stages.h"
#include "action_log_file.h"
#include "folder_tree.h"
#include "effects/effects.h"
#include "support.h"

namespace {

std::string tempBase() {
  char base[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, base);
  return n > 0 && n < MAX_PATH ? std::string(base) : std::string();
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// A program folder "prog" holding the program file, and "work", the current folder when
// the stage starts, in a fresh temporary folder.
class ExtraPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "work\\"}));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root_ + "\\prog\\").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryA(folder("work").c_str()));
  }

  std::string folder(const std::string& relative) const { return root_ + "\\" + relative; }

  // The test folder as "#TempDir#" names it.
  std::string viaTempMacro() const {
    const std::string base = tempBase();
    EXPECT_EQ(0u, root_.find(base));
    return "#TempDir#\\" + root_.substr(base.size());
  }

  // "<R>" stands for the test folder's full path, "<T>" for it written with "#TempDir#",
  // "<LONG>" for as many '*' as make the entry's composed path 270 characters long.
  std::string entryText(std::string entry) const {
    replaceAll(&entry, "<R>", root_);
    if (entry.find("<T>") != std::string::npos) replaceAll(&entry, "<T>", viaTempMacro());
    size_t at = entry.find("<LONG>");
    if (at != std::string::npos) {
      std::string composed = entry.substr(0, at) + entry.substr(at + 6);
      const bool expanded = composed.find('#') != std::string::npos;
      replaceAll(&composed, "#TempDir#", tempBase().substr(0, tempBase().size() - 1));
      size_t length = expanded ? composed.size() : textLength(runState.exeFolder) + composed.size();
      entry.replace(at, 6, std::string(270 - length, '*'));
    }
    return entry;
  }

  void run(const std::vector<std::string>& entries) {
    std::vector<std::string> texts;
    for (const std::string& entry : entries) texts.push_back(entryText(entry));
    freeUninstallData();  // a second load would join its list to the first one's
    ASSERT_EQ(LOAD_OK,
              loadStream(data_, uninstpack::StreamBuilder().extraPaths(texts).end().bytes()));
    removeExtraPaths();
  }

  TempFolder data_;  // the data file, outside every walked tree
  TempFolder temp_;
  CurrentFolderScope currentFolder_;  // ends before temp_ is removed
  RunStateScope state_;
  std::string root_;
};

struct TreeRow {
  const char* name;
  std::vector<std::string> tree;
  std::vector<std::string> entries;
  std::vector<std::string> gone;  // exactly what the stage removes
  const char* currentAfter;       // the current folder afterwards
  const char* readOnly;           // a file of the tree made read-only, or ""
  const char* commonFiles;        // a folder of the tree made the Common Files folder, or ""
  // Links to folders, made from the Linux side (Wine lists them as folders with
  // FILE_ATTRIBUTE_REPARSE_POINT): each link and the folder it leads to.
  std::vector<std::pair<std::string, std::string>> links = {};
};

TEST_F(ExtraPathsTest, RemovesExactlyTheMatchingFilesAndTheFoldersLeftEmpty) {
  const TreeRow rows[] = {
      {"a subfolder with *.* loses its whole tree",
       {"prog\\data\\a.txt", "prog\\data\\sub\\b.dat", "prog\\data\\sub\\deep\\c",
        "prog\\data\\empty\\"},
       {"data\\*.*"},
       {"prog\\data\\", "prog\\data\\a.txt", "prog\\data\\sub\\", "prog\\data\\sub\\b.dat",
        "prog\\data\\sub\\deep\\", "prog\\data\\sub\\deep\\c", "prog\\data\\empty\\"},
       "prog",
       "",
       ""},
      {"an entry's folder that is empty already goes",
       {"prog\\empty\\"},
       {"empty\\*.*"},
       {"prog\\empty\\"},
       "prog",
       "",
       ""},
      {"folders empty before the stage go although the pattern matches nothing",
       {"prog\\cache\\x\\y\\", "prog\\cache\\z\\"},
       {"cache\\*.txt"},
       {"prog\\cache\\", "prog\\cache\\x\\", "prog\\cache\\x\\y\\", "prog\\cache\\z\\"},
       "prog",
       "",
       ""},
      {"a trailing backslash deletes no file and removes the empty folders",
       {"prog\\logs\\a.log", "prog\\logs\\old\\", "prog\\logs\\keep\\b.log",
        "prog\\logs\\keep\\empty\\"},
       {"logs\\"},
       {"prog\\logs\\old\\", "prog\\logs\\keep\\empty\\"},
       "prog",
       "",
       ""},
      {"a pattern deletes the matching names at every depth",
       {"prog\\mixed\\a.tmp", "prog\\mixed\\b.txt", "prog\\mixed\\sub\\c.tmp",
        "prog\\mixed\\sub2\\d.tmp", "prog\\mixed\\sub2\\d.log"},
       {"mixed\\*.tmp"},
       {"prog\\mixed\\a.tmp", "prog\\mixed\\sub\\", "prog\\mixed\\sub\\c.tmp",
        "prog\\mixed\\sub2\\d.tmp"},
       "prog",
       "",
       ""},
      {"a read-only file stays with the folders above it",
       {"prog\\ro\\sub\\locked.txt", "prog\\ro\\sub\\other.txt", "prog\\ro\\free\\f.txt"},
       {"ro\\*.*"},
       {"prog\\ro\\sub\\other.txt", "prog\\ro\\free\\", "prog\\ro\\free\\f.txt"},
       "prog",
       "prog\\ro\\sub\\locked.txt",
       ""},
      {"a protected folder inside the tree stays with all below it, and so does its parent",
       {"prog\\shared\\a.txt", "prog\\shared\\common\\x.dll", "prog\\shared\\common\\deep\\y.dll",
        "prog\\shared\\common\\empty\\", "prog\\shared\\other\\z.txt"},
       {"shared\\*.*"},
       {"prog\\shared\\a.txt", "prog\\shared\\other\\", "prog\\shared\\other\\z.txt"},
       "prog",
       "",
       "prog\\shared\\common"},
      {"the protected folder is the one the walk meets, not one of the same name elsewhere",
       {"prog\\shared\\common\\x.dll", "prog\\again\\common\\x.dll"},
       {"again\\*.*"},
       {"prog\\again\\", "prog\\again\\common\\", "prog\\again\\common\\x.dll"},
       "prog",
       "",
       "prog\\shared\\common"},
      {"an entry whose expansion has no backslash does nothing",
       {"work\\a.txt", "work\\sub\\b.txt"},
       {"#*.*"},
       {},
       "work",
       "",
       ""},
      {"a single '#' is taken relative to the current folder",
       {"work\\#cache\\a.txt", "work\\#cache\\sub\\b.txt", "prog\\#cache\\keep.txt"},
       {"#cache\\*.*"},
       {"work\\#cache\\", "work\\#cache\\a.txt", "work\\#cache\\sub\\", "work\\#cache\\sub\\b.txt"},
       "prog",
       "",
       ""},
      {"an absolute path without '#' is joined to the program's folder and names nothing",
       {"outside\\a.txt"},
       {"<R>\\outside\\*.*"},
       {},
       "work",
       "",
       ""},
      {"the same folder through a macro is walked",
       {"outside\\a.txt", "outside\\s\\b.txt"},
       {"<T>\\outside\\*.*"},
       {"outside\\", "outside\\a.txt", "outside\\s\\", "outside\\s\\b.txt"},
       "prog",
       "",
       ""},
      {"entries run in list order, each from the program's folder",
       {"prog\\one\\a.txt", "prog\\two\\b.log", "prog\\two\\c.txt"},
       {"one\\*.txt", "missing\\*.*", "two\\*.log"},
       {"prog\\one\\", "prog\\one\\a.txt", "prog\\two\\b.log"},
       "prog",
       "",
       ""},
      {"a composed path over 259 characters is skipped, not cut",
       {"prog\\data\\a.txt"},
       {"data\\<LONG>"},
       {},
       "work",
       "",
       ""},
      {"an expansion over 259 characters is skipped, not cut",
       {"prog\\data\\a.txt"},
       {"<T>\\prog\\data\\<LONG>"},
       {},
       "work",
       "",
       ""},
      {"a link to a folder outside the tree: the outside stays whole, the rest goes",
       {"prog\\data\\a.txt", "prog\\data\\sub\\b.txt", "prog\\data\\empty\\", "outside\\keep.txt",
        "outside\\deep\\keep.txt", "outside\\empty\\"},
       {"data\\*.*"},
       {"prog\\data\\a.txt", "prog\\data\\sub\\b.txt", "prog\\data\\empty\\"},
       "prog",
       "",
       "",
       {{"prog\\data\\sub\\out", "outside"}}},
      {"a link loop: the walk ends, the tree around the links goes",
       {"prog\\data\\a\\b\\c.txt", "prog\\data\\d.txt", "prog\\data\\e\\f.txt"},
       {"data\\*.*"},
       {"prog\\data\\a\\b\\c.txt", "prog\\data\\d.txt", "prog\\data\\e\\", "prog\\data\\e\\f.txt"},
       "prog",
       "",
       "",
       {{"prog\\data\\a\\b\\up", "prog\\data"}, {"prog\\data\\self", "prog\\data"}}},
      {"an entry whose own folder is a link is skipped whole",
       {"outside\\keep.txt", "outside\\sub\\x.txt", "outside\\empty\\"},
       {"linked\\*.*"},
       {},
       "work",
       "",
       "",
       {{"prog\\linked", "outside"}}},
      {"a link higher up the entry's path is followed",
       {"outside\\data\\a.txt", "outside\\data\\s\\b.txt", "outside\\keep.txt"},
       {"up\\data\\*.*"},
       {"outside\\data\\", "outside\\data\\a.txt", "outside\\data\\s\\", "outside\\data\\s\\b.txt"},
       "prog",
       "",
       "",
       {{"prog\\up", "outside"}}},
      // The walk matches long names itself. The platform's search would match the short
      // names too: "DATA~1.LOG" for "data.log2", "INDEX~1.HTM" for "index.html".
      {"*.log takes no name whose short form ends in .LOG",
       {"prog\\logs\\a.log", "prog\\logs\\data.log2", "prog\\logs\\notes.logbook",
        "prog\\logs\\sub\\b.log"},
       {"logs\\*.log"},
       {"prog\\logs\\a.log", "prog\\logs\\sub\\", "prog\\logs\\sub\\b.log"},
       "prog",
       "",
       ""},
      {"*.htm leaves index.html",
       {"prog\\web\\index.htm", "prog\\web\\index.html"},
       {"web\\*.htm"},
       {"prog\\web\\index.htm"},
       "prog",
       "",
       ""},
      {"*.* takes names with a dot and without",
       {"prog\\all\\README", "prog\\all\\a.txt", "prog\\all\\.hidden"},
       {"all\\*.*"},
       {"prog\\all\\", "prog\\all\\README", "prog\\all\\a.txt", "prog\\all\\.hidden"},
       "prog",
       "",
       ""},
      {"*. takes only names without a dot",
       {"prog\\bare\\README", "prog\\bare\\LICENSE", "prog\\bare\\a.txt"},
       {"bare\\*."},
       {"prog\\bare\\README", "prog\\bare\\LICENSE"},
       "prog",
       "",
       ""},
      {"? stands for one character, a name with a dot too",
       {"prog\\q\\a1.tmp", "prog\\q\\a12.tmp", "prog\\q\\a.tmp"},
       {"q\\a?.tmp"},
       {"prog\\q\\a1.tmp"},
       "prog",
       "",
       ""},
      {"a pattern with the platform's own wildcards <, > or \" is refused",
       {"prog\\dos\\a.txt", "prog\\dos\\b"},
       {"dos\\<", "dos\\a>txt", "dos\\*\"txt"},
       {},
       "work",
       "",
       ""},
  };
  for (const TreeRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "work\\"}));
    ASSERT_TRUE(makeTree(root_, row.tree));
    ASSERT_TRUE(makeLinks(root_, row.links));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root_ + "\\prog\\").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryA(folder("work").c_str()));
    if (row.readOnly[0]) {
      ASSERT_TRUE(SetFileAttributesA(folder(row.readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    if (row.commonFiles[0]) {
      ASSERT_TRUE(commonFiles.set(folder(row.commonFiles)));
    }
    std::set<std::string> expected;
    ASSERT_TRUE(treeWithout(root_, row.gone, &expected));

    run(row.entries);

    EXPECT_EQ(expected, listTree(root_));
    EXPECT_TRUE(sameTextIgnoringCase(folder(row.currentAfter).c_str(), currentFolder().c_str()))
        << currentFolder();
    SetCurrentDirectoryA(data_.path().c_str());  // so that the tree can go
  }
}

// Protected folders named by the data are skipped whole; the marker files are ours, in the
// Windows folder and in the root of its drive.
TEST_F(ExtraPathsTest, ProtectedFoldersNamedByTheDataAreSkippedWhole) {
  const std::string windows = windowsFolderPath();
  ASSERT_GT(windows.size(), 3u);
  const std::string drive = windows.substr(0, 2);
  const std::string marker = "dravelix-extra-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  const std::string inWindows = windows + "\\" + marker;
  const std::string inRoot = drive + "\\" + marker;
  ASSERT_TRUE(writeWholeFile(inWindows, {'w'}));
  ASSERT_TRUE(writeWholeFile(inRoot, {'r'}));
  struct Row {
    const char* name;
    std::string entry;
  };
  const Row rows[] = {
      {"the Windows folder by its macro", "#Windows#\\" + marker},
      {"the Windows folder by its macro with a pattern", "#Windows#\\dravelix-extra-*.tmp"},
      {"a drive root: its folder is the drive alone", "##" + drive + "\\" + marker},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run({row.entry});
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(inWindows.c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(inRoot.c_str()));
    EXPECT_TRUE(sameTextIgnoringCase(folder("work").c_str(), currentFolder().c_str()))
        << "a skipped entry leaves the current folder where it was: " << currentFolder();
  }
  DeleteFileA(inWindows.c_str());
  DeleteFileA(inRoot.c_str());
}

// A folder written with "." or ".." components is tested again by the name the platform
// gives it once entered: written so, a protected folder (here one of the test's own, made
// the Common Files folder) would pass the test of its written form and be walked.
TEST_F(ExtraPathsTest, AProtectedFolderWrittenWithDotComponentsIsSkipped) {
  ASSERT_TRUE(makeTree(root_, {"common\\a.txt", "common\\sub\\b.txt"}));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(folder("common")));
  const std::set<std::string> before = listTree(root_);
  for (const char* entry :
       {"<T>\\common\\.\\*.*", "<T>\\common\\sub\\..\\*.*", "<T>\\work\\..\\common\\*.*"}) {
    SCOPED_TRACE(entry);
    run({entry});
    EXPECT_EQ(before, listTree(root_));
    EXPECT_TRUE(sameTextIgnoringCase(folder("work").c_str(), currentFolder().c_str()))
        << "a skipped entry leaves the current folder where it was: " << currentFolder();
  }
}

// The last component of the platform's short form of `path`; "" when it has none.
std::string shortNameOf(const std::wstring& path) {
  wchar_t shortForm[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  const std::wstring form(shortForm, n);
  const std::wstring name = form.substr(form.rfind(L'\\') + 1);
  std::string ansi;
  for (wchar_t c : name) ansi += c < 0x80 ? static_cast<char>(c) : '?';
  return ansi;
}

// Names that the ANSI calls give in place of characters outside the code page: U+2216
// (set minus) is listed as a backslash, U+2215 (division slash) as a slash, and a
// character without a best-fit form, as Cyrillic and CJK letters are under windows-1252,
// as the default character "?" (Polish letters become their Latin look-alikes). Used as the ANSI
// enumeration gives them, such a name reaches a file or folder outside the tree, or nothing at all.
// The walk reaches each by its own name, relative to the folder it was listed in: each goes with
// the tree, and nothing outside it does. The log writes each by its short name, which
// names the same item, never with a best-fit separator.
TEST_F(ExtraPathsTest, NamesTheCodePageCannotSpellGoByTheirOwnNamesAndNothingElse) {
  ASSERT_TRUE(makeTree(root_, {"prog\\victim.txt", "prog\\data\\deep\\plain.txt",
                               "prog\\data\\deep\\x.txt", "prog\\data\\fine.txt", "victim2.txt",
                               "prog\\up\\victim3.txt", "prog\\data\\climb\\"}));
  const std::wstring data = std::wstring(root_.begin(), root_.end()) + L"\\prog\\data";
  struct Odd {
    std::wstring path;   // relative to prog\data
    std::string listed;  // its name as the ANSI enumeration lists it
    bool folder;         // a folder, with a file "victim2.txt" in it
  };
  const Odd odd[] = {
      {L"deep\\..\u2216..\u2216victim.txt", "..\\..\\victim.txt", false},
      {L"deep\\x\u2215y.txt", "x/y.txt", false},
      {L"deep\\\u4e00.txt", "?.txt", false},
      {L"deep\\\u043e\u0442\u0447\u0451\u0442.txt", "?????.txt", false},
      {L"deep\\\u65e5\u672c\u8a9e.dat", "???.dat", false},
      // best-fit look-alikes: the ANSI name is another file's
      {L"deep\\\u0141\u00f3d\u017a.log",
       "L\xf3"
       "dz.log",
       false},
      {L"climb\\..\u2216..\u2216up", "..\\..\\up", true},
      {L"climb\\\u041f\u0430\u043f\u043a\u0430", "?????", true},
  };
  for (const Odd& o : odd) {
    const std::wstring path = data + L"\\" + o.path;
    if (o.folder) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
    }
    const std::wstring file = o.folder ? path + L"\\victim2.txt" : path;
    HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, made);
    CloseHandle(made);
  }
  // The platform spells them as the ANSI calls would see them.
  std::set<std::string> before = listTree(root_);
  std::vector<std::string> expected;
  for (const Odd& o : odd) {
    const std::string folderOf = o.folder ? "prog\\data\\climb\\" : "prog\\data\\deep\\";
    EXPECT_EQ(1u, before.count(folderOf + o.listed + (o.folder ? "\\" : ""))) << o.listed;
    const std::string shortName = shortNameOf(data + L"\\" + o.path);
    ASSERT_NE("", shortName) << o.listed << ": this volume makes short names";
    const std::string logged = "<R>\\" + folderOf + shortName;
    if (o.folder) expected.push_back("removed file " + logged + "\\victim2.txt");
    expected.push_back(std::string("removed ") + (o.folder ? "folder " : "file ") + logged);
  }

  ActionLogFile log;
  run({"data\\*.*"});

  EXPECT_EQ(std::set<std::string>({"prog\\", "prog\\uninstall.exe", "prog\\victim.txt",
                                   "prog\\up\\", "prog\\up\\victim3.txt", "victim2.txt", "work\\"}),
            listTree(root_));
  const std::vector<std::string> lines = log.lines(root_);
  for (const std::string& line : expected) {
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), line)) << line << "\n"
                                                               << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "removed folder <R>\\prog\\data"))
      << "the emptied folder goes too";
}

// The text of a listed name: the name itself where the code page spells it, else its
// short name where that is spelt; else each character the code page cannot spell becomes
// "?", and the text, which names no item, may only be logged.
TEST(ListedNames, AreWrittenExactlyOrByTheirShortNameOrOnlyForTheLog) {
  struct Row {
    const char* note;
    std::wstring name;
    std::wstring shortName;
    std::string text;
    int exact;
  };
  const Row rows[] = {
      {"a name the code page spells", L"caf\u00e9 menu.txt", L"CAFMEN~1.TXT", "caf\xe9 menu.txt",
       1},
      {"Cyrillic, by its short name", L"\u043e\u0442\u0447\u0451\u0442.txt", L"____~NO4.TXT",
       "____~NO4.TXT", 1},
      {"Cyrillic without a short name", L"\u043e\u0442\u0447\u0451\u0442.txt", L"", "?????.txt", 0},
      {"a best-fit separator without a short name", L"a\u2216b", L"", "a?b", 0},
      {"a short name the code page cannot spell either", L"\u4e00.txt", L"\u4e00.TXT", "?.txt", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    ListedEntry entry;
    entry.name = {row.name.data(), static_cast<DWORD>(row.name.size())};
    entry.shortName = {row.shortName.data(), static_cast<DWORD>(row.shortName.size())};
    char text[PATH_BUFFER_SIZE];
    int exact = -1;
    ASSERT_EQ(1, spellListedName(entry, text, &exact));
    EXPECT_EQ(row.text, text);
    EXPECT_EQ(row.exact, exact);
  }
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every outcome of the walk has its line, in the order the platform lists the folders
// (so compared sorted); a dry run names what the run would remove and leaves the tree,
// a protected folder and a link inside it too, as it was.
TEST_F(ExtraPathsTest, LogsEachOutcomeOfTheWalkAndADryRunChangesNothing) {
  ASSERT_TRUE(makeTree(root_, {"prog\\data\\a.txt", "prog\\data\\ro.txt", "prog\\data\\sub\\b.dat",
                               "prog\\data\\cf\\x.dll", "prog\\data\\held.log", "target\\t.txt"}));
  ASSERT_TRUE(makeLinks(root_, {{"prog\\data\\ln", "target"}}));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(folder("prog\\data\\cf")));
  const std::string readOnly = folder("prog\\data\\ro.txt");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  // Held by the product, which shares no deletion: the dry run finds it in use, as the
  // run does, and both say so in the same words.
  HANDLE held = CreateFileA(folder("prog\\data\\held.log").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const std::set<std::string> before = listTree(root_);
  const std::string data = "<R>\\prog\\data";
  {
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 1;
    const uint32_t failedBefore = runState.logSummary[SUMMARY_FAILED];
    run({"data\\*.*"});
    EXPECT_EQ(1u, runState.logSummary[SUMMARY_FAILED] - failedBefore) << "the summary counts it";
    EXPECT_EQ(
        sorted({"would skip folder " + data + "\\cf (protected: " + data + "\\cf)",
                "would skip folder " + data + "\\ln (link)",
                "would remove file " + data + "\\sub\\b.dat",
                "would remove folder " + data + "\\sub",
                "would remove file " + data + "\\a.txt", "would remove file " + data + "\\ro.txt",
                "would fail file " + data + "\\held.log (in use)",
                // it keeps what the walk leaves, so no climb starts above it
                "would keep folder " + data + " (not empty)"}),
        sorted(log.lines(root_)));
  }
  EXPECT_EQ(before, listTree(root_));
  EXPECT_TRUE(sameTextIgnoringCase(folder("work").c_str(), currentFolder().c_str()))
      << "a dry run leaves the current folder: " << currentFolder();
  {
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 0;
    const uint32_t failedAtStart = runState.logSummary[SUMMARY_FAILED];
    run({"data\\*.*"});
    EXPECT_EQ(2u, runState.logSummary[SUMMARY_FAILED] - failedAtStart)
        << "the held and the read-only";
    EXPECT_EQ(
        sorted({"skipped folder " + data + "\\cf (protected: " + data + "\\cf)",
                "skipped folder " + data + "\\ln (link)", "removed file " + data + "\\sub\\b.dat",
                "removed folder " + data + "\\sub", "removed file " + data + "\\a.txt",
                "failed file " + data + "\\ro.txt (error 5)",
                "failed file " + data + "\\held.log (in use)",
                "kept folder " + data + " (not empty)"}),
        sorted(log.lines(root_)));
  }
  CloseHandle(held);
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  removeFolderLink(folder("prog\\data\\ln"));
}

// The hook that takes the vendor's folder away once its product's folder has gone, just
// as the climb is about to hold it; null while no test asks for that.
std::string* vendorToTakeAway = nullptr;

void takeVendorAway(const char* path) {
  const std::string vendor = *vendorToTakeAway;
  if (lstrcmpiA(path, vendor.c_str()) == 0 && !exists(vendor + "\\Install Builder"))
    RemoveDirectoryA(vendor.c_str());
}

// The climb above an entry's folder that went: its parents go while they are left empty,
// as an installer's "<vendor>\<product>" under an application-data folder does, and stay
// once one holds something else. A folder that is not there passes the climb on; a
// protected folder, a link and the temporary folder end it, even when they are empty.
TEST_F(ExtraPathsTest, ParentsOfAWalkedFolderThatWentGoWhileLeftEmpty) {
  struct Row {
    const char* name;
    std::vector<std::string> tree;
    std::string entry;
    const char* walked;  // the entry's folder, relative to the test folder
    std::vector<std::string> gone;
    std::vector<std::string> lines;  // the climb's: those after the walked folder's own
    const char* commonFiles;         // a folder of the tree made the Common Files folder, or ""
    const char* temporary;           // a folder of the tree made the temporary folder, or ""
    std::vector<std::pair<std::string, std::string>> links = {};
    bool vendorTakenAway = false;  // the test removes "Fernwood" as the climb reaches it
  };
  const Row rows[] = {
      {"the vendor's folder goes when it ends empty",
       {"Fernwood\\Install Builder\\a.log", "Fernwood\\Install Builder\\s\\b.log"},
       "<T>\\Fernwood\\Install Builder\\*.*",
       "Fernwood\\Install Builder",
       {"Fernwood\\", "Fernwood\\Install Builder\\", "Fernwood\\Install Builder\\a.log",
        "Fernwood\\Install Builder\\s\\", "Fernwood\\Install Builder\\s\\b.log"},
       {"removed folder <R>\\Fernwood", "kept folder <R> (not empty)"},
       "",
       ""},
      {"the vendor's folder stays when it holds something else",
       {"Fernwood\\Install Builder\\a.log", "Fernwood\\Other Product\\keep.txt"},
       "<T>\\Fernwood\\Install Builder\\*.*",
       "Fernwood\\Install Builder",
       {"Fernwood\\Install Builder\\", "Fernwood\\Install Builder\\a.log"},
       {"kept folder <R>\\Fernwood (not empty)"},
       "",
       ""},
      {"no climb above a folder that stays",
       {"Fernwood\\Install Builder\\a.log", "Fernwood\\Install Builder\\b.txt"},
       "<T>\\Fernwood\\Install Builder\\*.log",
       "Fernwood\\Install Builder",
       {"Fernwood\\Install Builder\\a.log"},
       {},
       "",
       ""},
      {"a chain of empty folders goes up to, not including, a protected folder",
       {"data\\Fernwood\\Install Builder\\Logs\\a.log"},
       "<T>\\data\\Fernwood\\Install Builder\\Logs\\*.*",
       "data\\Fernwood\\Install Builder\\Logs",
       {"data\\Fernwood\\", "data\\Fernwood\\Install Builder\\",
        "data\\Fernwood\\Install Builder\\Logs\\", "data\\Fernwood\\Install Builder\\Logs\\a.log"},
       {"removed folder <R>\\data\\Fernwood\\Install Builder", "removed folder <R>\\data\\Fernwood",
        "skipped folder <R>\\data (protected: <R>\\data)"},
       "data",
       ""},
      {"a folder that is not there passes the climb on to its parent",
       {"Fernwood\\Install Builder\\a.log"},
       "<T>\\Fernwood\\Install Builder\\*.*",
       "Fernwood\\Install Builder",
       {"Fernwood\\", "Fernwood\\Install Builder\\", "Fernwood\\Install Builder\\a.log"},
       {"kept folder <R> (not empty)"},
       "",
       "",
       {},
       true},
      {"the temporary folder stays, even empty",
       {"tmp\\Install Builder\\a.log"},
       "#TempDir#\\Install Builder\\*.*",
       "tmp\\Install Builder",
       {"tmp\\Install Builder\\", "tmp\\Install Builder\\a.log"},
       {"skipped folder <R>\\tmp (temporary folder)"},
       "",
       "tmp"},
      {"a link above the walked folder ends the climb",
       {"target\\Install Builder\\a.log", "up\\"},
       "<T>\\up\\link\\Install Builder\\*.*",
       "up\\link\\Install Builder",
       {"target\\Install Builder\\", "target\\Install Builder\\a.log"},
       {"skipped folder <R>\\up\\link (link)"},
       "",
       "",
       {{"up\\link", "target"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder temp;
    root_ = temp.path();
    ASSERT_TRUE(makeTree(root_, {"prog\\uninstall.exe", "work\\"}));
    ASSERT_TRUE(makeTree(root_, row.tree));
    ASSERT_TRUE(makeLinks(root_, row.links));
    ASSERT_TRUE(copyText(runState.exeFolder, PATH_BUFFER_SIZE, (root_ + "\\prog\\").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryA(folder("work").c_str()));
    RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
    if (row.commonFiles[0]) {
      ASSERT_TRUE(commonFiles.set(folder(row.commonFiles)));
    }
    // Its own folder lies in the temporary folder: made before that moves.
    ActionLogFile log;
    std::unique_ptr<TemporaryFolderScope> temporary;
    if (row.temporary[0]) temporary.reset(new TemporaryFolderScope(folder(row.temporary)));
    std::string vendor = folder("Fernwood");
    if (row.vendorTakenAway) {
      vendorToTakeAway = &vendor;
      betweenTestAndUse = takeVendorAway;
    }
    std::set<std::string> expected;
    ASSERT_TRUE(treeWithout(root_, row.gone, &expected));
    run({row.entry});
    betweenTestAndUse = nullptr;
    vendorToTakeAway = nullptr;
    EXPECT_EQ(expected, listTree(root_));
    const std::vector<std::string> lines = log.lines(root_);
    const std::string walked = std::string("<R>\\") + row.walked;
    auto own = std::find_if(lines.begin(), lines.end(), [&walked](const std::string& line) {
      return line == "removed folder " + walked || line == "kept folder " + walked + " (not empty)";
    });
    ASSERT_NE(lines.end(), own) << ::testing::PrintToString(lines);
    EXPECT_EQ(row.lines, std::vector<std::string>(own + 1, lines.end()));
    for (const auto& link : row.links) removeFolderLink(folder(link.first));
    SetCurrentDirectoryA(data_.path().c_str());
  }
}

// A dry run climbs as the run would: each folder left empty by what it would remove goes,
// up to the program's own folder (which holds the program), a protected folder or the
// temporary folder.
TEST_F(ExtraPathsTest, ADryRunNamesTheFoldersTheClimbWouldTry) {
  ASSERT_TRUE(makeTree(root_, {"prog\\data\\Vendor\\Product\\a.log",
                               "pf\\Fernwood\\Install Builder\\a.log", "tmp\\Builder\\b.log"}));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(folder("pf")));
  // An unknown macro becomes empty: the entry's folder is the full path after it.
  const std::vector<std::string> entries = {"data\\Vendor\\Product\\*.*",
                                            "##<R>\\pf\\Fernwood\\Install Builder\\*.*",
                                            "#TempDir#\\Builder\\*.*"};
  ActionLogFile log;  // its own folder lies in the temporary folder: made before that moves
  TemporaryFolderScope temporary(folder("tmp"));
  const std::set<std::string> before = listTree(root_);
  forgetDryRunRecord();  // a run of its own
  runState.dryRun = 1;
  run(entries);
  EXPECT_EQ((std::vector<std::string>{
                "would remove file <R>\\prog\\data\\Vendor\\Product\\a.log",
                "would remove folder <R>\\prog\\data\\Vendor\\Product",
                "would remove folder <R>\\prog\\data\\Vendor",
                "would remove folder <R>\\prog\\data",
                "would keep folder <R>\\prog (not empty)",
                "would remove file <R>\\pf\\Fernwood\\Install Builder\\a.log",
                "would remove folder <R>\\pf\\Fernwood\\Install Builder",
                "would remove folder <R>\\pf\\Fernwood",
                "would skip folder <R>\\pf (protected: <R>\\pf)",
                "would remove file <R>\\tmp\\Builder\\b.log",
                "would remove folder <R>\\tmp\\Builder",
                "would skip folder <R>\\tmp (temporary folder)",
            }),
            log.lines(root_));
  EXPECT_EQ(before, listTree(root_));
}

// An entry whose folder is not walked has one line, in a run and in a dry run alike but
// for the dry run's "would skip".
TEST_F(ExtraPathsTest, AnEntryWhoseFolderIsNotWalkedSaysWhy) {
  ASSERT_TRUE(makeTree(root_, {"cf\\x.dll", "target\\t.txt"}));
  ASSERT_TRUE(makeLinks(root_, {{"ln", "target"}}));
  RegistryValueScope commonFiles(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir");
  ASSERT_TRUE(commonFiles.set(folder("cf")));
  const std::string tooLong = entryText("data\\<LONG>");
  for (const int dryRun : {1, 0}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    const std::string skipped = dryRun ? "would skip" : "skipped";
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = dryRun;
    run({"nothing\\*.*", "<T>\\cf\\*.*", "<T>\\ln\\*.*", "data\\<LONG>"});
    EXPECT_EQ(
        (std::vector<std::string>{
            "not there folder <R>\\prog\\nothing", skipped + " folder <R>\\cf (protected: <R>\\cf)",
            skipped + " folder <R>\\ln (link)", skipped + " folder " + tooLong + " (too long)"}),
        log.lines(root_));
    EXPECT_TRUE(exists(folder("cf\\x.dll")));
    EXPECT_TRUE(exists(folder("target\\t.txt")));
  }
  removeFolderLink(folder("ln"));
}

// A token that names no macro expands to nothing. Taken as it stands, "#InstalDir#\Data"
// would walk "\Data" in the root of the current drive, and "#Prodct#" the whole vendor
// folder above the product's. Only "##" before a full path is kept: it names a folder that
// no macro names.
TEST_F(ExtraPathsTest, AnUnknownMacroNeverWidensOrMovesThePath) {
  const std::string atRoot = "dravelix-macro-" + std::to_string(GetCurrentProcessId());
  const std::string drive = root_.substr(0, 2);
  ASSERT_TRUE(makeTree(drive, {atRoot + "\\foreign.txt"}));
  ASSERT_TRUE(
      makeTree(root_, {"vendor\\other\\keep.txt", "vendor\\old\\a.txt", "prog\\mine\\b.txt"}));
  for (const int dryRun : {1, 0}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    const std::string skipped = dryRun ? "would skip" : "skipped";
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = dryRun;
    run({"#InstalDir#\\" + atRoot + "\\*.*", "<T>\\vendor\\#Prodct#\\*.*", "##" + atRoot + "\\*.*",
         "<T>\\vendor\\other#Sub#\\*.*"});
    const std::string viaTemp = viaTempMacro();
    EXPECT_EQ(
        (std::vector<std::string>{
            skipped + " folder #InstalDir#\\" + atRoot + "\\*.* (unknown macro #InstalDir#)",
            skipped + " folder " + viaTemp + "\\vendor\\#Prodct#\\*.* (unknown macro #Prodct#)",
            skipped + " folder ##" + atRoot + "\\*.* (unknown macro ##)",
            skipped + " folder " + viaTemp + "\\vendor\\other#Sub#\\*.* (unknown macro #Sub#)"}),
        log.lines(root_));
    EXPECT_TRUE(exists(drive + "\\" + atRoot + "\\foreign.txt"));
    EXPECT_TRUE(exists(folder("vendor\\other\\keep.txt")));
    EXPECT_TRUE(exists(folder("vendor\\old\\a.txt")));
  }
  // What stays as it was: "##" before a full path, and a known macro in any letter case.
  forgetDryRunRecord();  // a run of its own
  runState.dryRun = 0;
  run({"##<R>\\vendor\\old\\*.*", "#INSTALLDIR#\\mine\\*.*"});
  EXPECT_FALSE(exists(folder("vendor\\old")));
  EXPECT_FALSE(exists(folder("prog\\mine")));
  EXPECT_TRUE(exists(folder("vendor\\other\\keep.txt")));
  DeleteFileA((drive + "\\" + atRoot + "\\foreign.txt").c_str());
  RemoveDirectoryA((drive + "\\" + atRoot).c_str());
}

TEST_F(ExtraPathsTest, NoListOrAnEmptyListLeavesTheCurrentFolder) {
  removeExtraPaths();
  run({});
  EXPECT_TRUE(sameTextIgnoringCase(folder("work").c_str(), currentFolder().c_str()));
}

}  // namespace
