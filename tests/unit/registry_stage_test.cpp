// The registry stage on test keys of the real registry, removed afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/loader.h"
#include "base/run_state.h"
#include "effects/effects.h"
#include "stages/stages.h"
#include "action_log_file.h"
#include "support.h"

namespace {

const uint32_t CURRENT_USER = 0x80000001u;

// The test's own key under HKEY_CURRENT_USER, with everything below it removed afterwards,
// link keys as keys. The keys that runs stopped before their clean-up left go first.
class RegistryStageTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time apart, and it lets
  // the sweep tell the keys of ended processes from those still in use.
  RegistryStageTest()
      : base_("Software\\DravelixStageTest-" + std::to_string(GetCurrentProcessId())) {
    // The comma expression gives the static its value, so the sweep runs once in a process, when
    // the first test of this fixture is constructed.
    static const bool swept =
        (removeKeysOfEndedProcesses(HKEY_CURRENT_USER, "Software", "DravelixStageTest-"), true);
    (void)swept;
  }
  // The framework calls this after a failed ASSERT in the test body as well, so the keys go in
  // that case too.
  void TearDown() override { removeBase(); }

  void removeBase() { removeKeyTree(HKEY_CURRENT_USER, base_); }

  // "A\B" makes the key, "A\B=name" also its value `name` ("A\B=": the default value).
  void make(const std::string& item) {
    // The first '=' divides the item. Without one, find() gives npos and substr(0, npos) takes the
    // whole item as the key. "T\A\B\C=" gives the key T\A\B\C and an empty value name, which the
    // platform takes as the default value.
    size_t equals = item.find('=');
    std::string key = base_ + "\\" + item.substr(0, equals);
    HKEY handle;
    // The call makes missing parents along the way and opens a key that is already there, so
    // several items may name the same key, as "V=one" and "V=two" do.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &handle, NULL));
    if (equals != std::string::npos) {
      std::string name = item.substr(equals + 1);
      // The size 2 counts the letter and its closing zero, as REG_SZ data should.
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>("x"), 2));
    }
    RegCloseKey(handle);
  }

  // Reads an item in the same form as make(). A value item is present only if both its key and the
  // value are there; an empty item asks for the test key itself.
  bool present(const std::string& item) {
    size_t equals = item.find('=');
    std::string key = base_ + "\\" + item.substr(0, equals);
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
      return false;
    bool found = true;
    if (equals != std::string::npos) {
      std::string name = item.substr(equals + 1);
      found = RegQueryValueExA(handle, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    }
    RegCloseKey(handle);
    return found;
  }

  // Replaces a leading "<K>" with the test key, loads the paths as entries of HKEY_CURRENT_USER
  // and runs the stage. Only a mark at the very start is replaced, so a path such as "" or one
  // that begins with a backslash goes in unchanged. The former records are freed before the load,
  // not after the run, so a test can still look at the loaded entries once this returns.
  void run(const std::vector<std::string>& paths) {
    std::vector<uninstpack::RegistryRec> entries;
    for (std::string path : paths) {
      if (path.compare(0, 3, "<K>") == 0) path = base_ + path.substr(3);
      entries.push_back({CURRENT_USER, path});
    }
    freeUninstallData();
    ASSERT_EQ(LOAD_OK,
              loadStream(data_, uninstpack::StreamBuilder().registry(entries).end().bytes()));
    removeRegistryEntries();
  }

  TempFolder data_;
  RunStateScope state_;
  std::string base_;
};

// What makes a value entry is the last backslash with another directly before it. V, two
// backslashes, "one" names the value one of V and leaves the subkey V\one alone. In the D row the
// last backslash follows E, so the entry names a key, and its empty part means nothing is removed.
// Items such as T\Keep=k matter as well: they keep T from being empty after T\A has gone, and so
// end the climb there.
TEST_F(RegistryStageTest, EachEntryRemovesItsValueOrItsKeyTree) {
  struct Row {
    const char* name;
    int isNt;
    std::vector<std::string> made;
    std::vector<std::string> entries;  // "<K>" stands for the test key
    std::vector<std::string> gone;     // of `made`; everything else stays
  };
  const Row rows[] = {
      {"a key tree three levels deep goes whole on NT",
       1,
       {"T\\A=v", "T\\A\\B=w", "T\\A\\B\\C=", "T\\A\\B\\C2", "T\\A\\B2", "T\\Keep=k", "T=t"},
       {"<K>\\T\\A"},
       {"T\\A=v", "T\\A\\B=w", "T\\A\\B\\C=", "T\\A\\B\\C2", "T\\A\\B2"}},
      {"a key path and a value name joined by two backslashes remove only that value",
       1,
       {"V=one", "V=two", "V=", "V\\one"},
       {"<K>\\V\\\\one"},
       {"V=one"}},
      {"a path ending in two backslashes removes the default value",
       1,
       {"V=one", "V="},
       {"<K>\\V\\\\"},
       {"V="}},
      {"only the last backslash counts: a doubled one before it makes no value entry",
       1,
       {"D=E\\F", "D=E"},
       {"<K>\\D\\\\E\\F"},
       {}},
      {"a value whose key cannot be opened is passed over, the next entry still runs",
       1,
       {"V=one"},
       {"<K>\\Missing\\\\one", "<K>\\V\\\\one"},
       {"V=one"}},
      {"an empty path and a missing key remove nothing",
       1,
       {"V=one", "V\\Sub"},
       {"", "<K>\\Nope", "<K>\\V\\Nope"},
       {}},
      {"outside NT a key goes to RegDeleteKeyA alone",
       0,
       {"N\\Leaf=x"},
       {"<K>\\N\\Leaf"},
       {"N\\Leaf=x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& item : row.made) make(item);
    // Set for each row, because one row runs as outside NT and the next iteration must not inherit
    // its value.
    runState.isNt = row.isNt;
    run(row.entries);
    // Looks at each item made, not only at those expected to go, so a removal that takes too much
    // fails here as well.
    for (const std::string& item : row.made) {
      bool gone = false;
      for (const std::string& g : row.gone) gone = gone || g == item;
      EXPECT_EQ(!gone, present(item)) << item;
    }
    EXPECT_TRUE(present("")) << "the test key itself stays";
    // The rows reuse names such as V, so each has to start from nothing; make() creates the test
    // key again.
    removeBase();
  }
}

// Each entry has its line, a value written "key\\value" as the data has it; a dry run
// names what is there and leaves it.
TEST_F(RegistryStageTest, LogsEachEntryAndADryRunChangesNothing) {
  make("Product\\Sub=v");
  make("Other=keep");
  // The value entry comes first and leaves Other without values, but a value entry starts no
  // climb, so the key Other stays. It still counts as content of the test key when the climb from
  // Product arrives there, and that is why no line for the test key appears.
  const std::vector<std::string> entries = {"<K>\\Other\\\\keep", "<K>\\Product", "<K>\\Gone",
                                            "<K>\\Other\\\\gone"};
  // The log lines are compared with this prefix written as <R>, so the expected texts do not
  // depend on the process id.
  const std::string key = "HKCU\\" + base_;
  runState.isNt = 1;
  {
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 1;
    run(entries);
    // The test key holds Other, which no entry removes: the dry run, as the run, keeps it.
    EXPECT_EQ((std::vector<std::string>{"would remove value <R>\\Other\\\\keep",
                                        "would remove key <R>\\Product", "not there key <R>\\Gone",
                                        "not there value <R>\\Other\\\\gone"}),
              log.lines(key));
  }
  // These two checks also confirm the start of the second half, which runs the same entries over
  // the same keys without making them again.
  EXPECT_TRUE(present("Product\\Sub=v"));
  EXPECT_TRUE(present("Other=keep"));
  {
    ActionLogFile log;
    forgetDryRunRecord();  // a run of its own
    runState.dryRun = 0;
    run(entries);
    EXPECT_EQ(
        (std::vector<std::string>{"removed value <R>\\Other\\\\keep", "removed key <R>\\Product",
                                  "not there key <R>\\Gone", "not there value <R>\\Other\\\\gone"}),
        log.lines(key));
  }
  EXPECT_FALSE(present("Product"));
  EXPECT_FALSE(present("Other=keep"));
}

// Subkeys named in scripts the code page cannot spell (made through the wide calls): the
// whole tree goes. The ANSI calls gave each such name as "????", which no key has.
TEST_F(RegistryStageTest, SubkeysTheCodePageCannotSpell) {
  // Widening character by character is right here because the base name holds only ASCII
  // characters.
  const std::wstring base(base_.begin(), base_.end());
  // Makes a key below the test key with one value whose name is Cyrillic too. An ASSERT in the
  // lambda ends only the lambda: the test is marked as failed but goes on to its next line.
  auto makeWide = [&](const std::wstring& path) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\" + path).c_str(), 0,
                                             NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"\u0438\u043c\u044f", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(L"x"), 2 * sizeof(wchar_t)));
    RegCloseKey(key);
  };
  const std::wstring file = L"\u0424\u0430\u0439\u043b";  // Cyrillic
  const std::wstring japanese = L"\u65e5\u672c\u8a9e";
  const std::wstring polish = L"\u0141\u00f3d\u017a";  // one letter 1252 has, three not
  // The three paths place such names at two depths and side by side: Product holds two of these
  // subkeys, and one of them holds two more. The removal therefore has to list and delete them at
  // each level.
  makeWide(L"Product\\" + file + L"\\" + japanese);
  makeWide(L"Product\\" + file + L"\\" + polish);
  makeWide(L"Product\\" + japanese);
  // Keeps the test key from being empty once Product has gone; otherwise the climb would remove it
  // and add a second line to the log.
  make("Keep=k");
  const std::string key = "HKCU\\" + base_;
  runState.isNt = 1;
  {
    ActionLogFile log;
    run({"<K>\\Product"});
    EXPECT_EQ(std::vector<std::string>{"removed key <R>\\Product"}, log.lines(key));
  }
  EXPECT_FALSE(present("Product"));
  EXPECT_TRUE(present("Keep=k"));
}

// The roots by the short names of the log, any other root by its number; a root that is
// no key fails with the platform's error.
TEST_F(RegistryStageTest, LinesNameTheRootsByTheirShortNames) {
  const std::string missing =
      "Software\\DravelixNoSuchKey-" + std::to_string(GetCurrentProcessId());
  struct Row {
    uint32_t root;
    std::string line;
  };
  // The last row is a root number without a short name, so the log gives it in decimal: 0x80000050
  // is 2147483648 + 80 = 2147483728. Error 6 is ERROR_INVALID_HANDLE, the platform's answer to a
  // number that is no open key.
  const Row rows[] = {
      {0x80000000u, "not there key HKCR\\" + missing},
      {0x80000001u, "not there key HKCU\\" + missing},
      {0x80000002u, "not there key HKLM\\" + missing},
      {0x80000003u, "not there key HKU\\" + missing},
      {0x80000005u, "not there key HKCC\\" + missing},
      {0x80000050u, "failed key 2147483728\\" + missing + " (error 6)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ActionLogFile log;
    freeUninstallData();
    ASSERT_EQ(
        LOAD_OK,
        loadStream(data_,
                   uninstpack::StreamBuilder().registry({{row.root, missing}}).end().bytes()));
    removeRegistryEntries();
    EXPECT_EQ(std::vector<std::string>{row.line}, log.lines(""));
  }
}

// The entry's text is the data's: a value entry cuts it for a moment and puts it back.
TEST_F(RegistryStageTest, AValueEntryLeavesItsPathAsItWas) {
  make("V=one");
  run({"<K>\\V\\\\one"});
  // run() leaves its records loaded, so the path can be read after the stage has finished. It must
  // again hold both backslashes and the value name, not end at the key where the stage cut it.
  EXPECT_EQ(base_ + "\\V\\\\one", std::string(runState.registryEntries[0]->path));
}

// With nothing before the two backslashes the key path is empty, and the entry means a value of
// HKEY_CURRENT_USER itself. This is the user's real root, so the value name carries the process
// id.
TEST_F(RegistryStageTest, AValueOfTheRootKeyItself) {
  const std::string name = "DravelixStageTest-" + std::to_string(GetCurrentProcessId());
  RegistryValueScope value(HKEY_CURRENT_USER, "", name);
  ASSERT_TRUE(value.set("x"));
  run({"\\\\" + name});
  EXPECT_NE(ERROR_SUCCESS,
            RegQueryValueExA(HKEY_CURRENT_USER, name.c_str(), NULL, NULL, NULL, NULL));
}

// Key entries whose path has an empty part remove nothing, in a dry run and in a run:
// the platform would read "Maker\" as the key Maker, with every product below it.
TEST_F(RegistryStageTest, KeyEntriesWithAnEmptyPartAreSkipped) {
  struct Row {
    const char* name;
    std::string entry;  // "<K>" stands for the test key
  };
  const Row rows[] = {
      {"a trailing backslash", "<K>\\Maker\\"},
      {"a doubled backslash before a single one", "<K>\\\\Maker\\Product"},
      {"a leading backslash", "\\<K>\\Maker"},
      {"a backslash alone", "\\"},
  };
  runState.isNt = 1;
  for (const Row& row : rows) {
    // The dry run comes first, and the keys are made before each pass. Neither pass may remove
    // them, so the same two checks hold for both.
    for (int dryRun : {1, 0}) {
      SCOPED_TRACE(std::string(row.name) + (dryRun ? ", dry run" : ""));
      make("Maker\\Product\\Sub=v");
      make("Maker\\Other");
      std::string entry = row.entry;
      // The mark is replaced here and not left to run(), which only looks at the start of a path:
      // in the third row a backslash stands before it. The expected line needs the finished path
      // as well.
      const size_t at = entry.find("<K>");
      if (at != std::string::npos) entry.replace(at, 3, base_);
      forgetDryRunRecord();  // a run of its own
      runState.dryRun = dryRun;
      ActionLogFile log;
      run({entry});
      EXPECT_EQ(std::vector<std::string>{std::string(dryRun ? "would skip" : "skipped") +
                                         " key HKCU\\" + entry + " (empty part)"},
                log.lines(""));
      EXPECT_TRUE(present("Maker\\Product\\Sub=v"));
      EXPECT_TRUE(present("Maker\\Other"));
    }
  }
}

// The five roots of the log, each mapped for the scope (RegOverridePredefKey, for this
// process only) to a stand-in hive: a key of the test's own. A test may then name any key
// of a root, Software or a user's whole hive included, and the worst a wrong removal can
// take is the stand-in's copy. The items are written "HKLM\Software\Maker=value".
class StandInHives {
 public:
  explicit StandInHives(const std::string& base) {
    for (Hive& hive : hives_) {
      const std::string key = base + "\\StandIn-" + hive.name;
      ready_ = ready_ && RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                         NULL, &hive.standIn, NULL) == ERROR_SUCCESS;
    }
    // ready_ stands on the left of the &&, so after one failure no further root is mapped. The
    // hives mapped up to then keep their flag, and the destructor undoes exactly those.
    for (Hive& hive : hives_) {
      hive.mapped = ready_ && RegOverridePredefKey(hive.root, hive.standIn) == ERROR_SUCCESS;
      ready_ = hive.mapped && leadsToStandIn(hive);
    }
  }
  ~StandInHives() {
    for (Hive& hive : hives_) {
      if (hive.mapped) RegOverridePredefKey(hive.root, NULL);
      if (hive.standIn) RegCloseKey(hive.standIn);
    }
  }
  // A copy would undo the mappings and close the handles a second time.
  StandInHives(const StandInHives&) = delete;
  StandInHives& operator=(const StandInHives&) = delete;

  // Every root is mapped, and a key made in a stand-in is found through its root.
  bool ready() const { return ready_; }

  // Empties every stand-in.
  void clear() {
    // With a NULL path RegDeleteTreeA empties the key but keeps the key itself, so the handles and
    // the mappings stay valid for the next row.
    for (Hive& hive : hives_) deleteTree(hive.standIn, NULL);
  }

  // "HKCU\A\B" makes the key, "HKCU\A\B=name" also its value `name` ("=": the default
  // value), "HKCU=name" a value of the root.
  bool make(const std::string& item) {
    std::string path, name;
    bool value;
    HKEY standIn = split(item, &path, &name, &value);
    HKEY key;
    if (!standIn || RegCreateKeyExA(standIn, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                    NULL) != ERROR_SUCCESS)
      return false;
    bool made = !value || RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>("x"), 2) == ERROR_SUCCESS;
    RegCloseKey(key);
    return made;
  }

  bool present(const std::string& item) {
    std::string path, name;
    bool value;
    HKEY standIn = split(item, &path, &name, &value);
    HKEY key;
    if (!standIn || RegOpenKeyExA(standIn, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    bool found =
        !value || RegQueryValueExA(key, name.c_str(), NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
  }

  // The root of an entry written as the log writes it ("HKLM\Software\Maker"), and in
  // `path` the data's path below it.
  uint32_t rootOf(const std::string& entry, std::string* path) const {
    // Only the first backslash separates the root from the rest; further ones stay in the path,
    // where they carry meaning. "HKLM\Software\Maker" gives 0x80000002 and Software\Maker, and a
    // name alone gives an empty path.
    const size_t cut = entry.find('\\');
    *path = cut == std::string::npos ? "" : entry.substr(cut + 1);
    // On 64-bit Windows the root constants are sign-extended to pointer size. The cast back to 32
    // bits gives the number the records hold.
    for (const Hive& hive : hives_)
      if (entry.substr(0, cut) == hive.name)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hive.root));
    // Zero is the number of no root in the table, so callers can take it as "unknown name".
    return 0;
  }

 private:
  struct Hive {
    const char* name;
    HKEY root;
    HKEY standIn;
    bool mapped;
  };

  // The function is looked up at run time in advapi32.dll, and without it nothing is deleted.
  static void deleteTree(HKEY key, const char* path) {
    typedef LONG(WINAPI * DeleteTree)(HKEY, const char*);
    DeleteTree tree = reinterpret_cast<DeleteTree>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegDeleteTreeA")));
    if (tree) tree(key, path);
  }

  // A key made in the stand-in is there through the root, and goes again.
  bool leadsToStandIn(const Hive& hive) {
    const std::string probe = "DravelixStandInProbe-" + std::to_string(GetCurrentProcessId());
    HKEY key;
    if (RegCreateKeyExA(hive.standIn, probe.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                        NULL) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    const bool found = RegOpenKeyExA(hive.root, probe.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (found) RegCloseKey(key);
    // The deletion stands before "&& found" so that the probe is removed whether or not the root
    // led to it.
    return RegDeleteKeyA(hive.standIn, probe.c_str()) == ERROR_SUCCESS && found;
  }

  HKEY split(const std::string& item, std::string* path, std::string* name, bool* value) {
    const size_t equals = item.find('=');
    *value = equals != std::string::npos;
    *name = *value ? item.substr(equals + 1) : "";
    const uint32_t root = rootOf(item.substr(0, equals), path);
    for (const Hive& hive : hives_)
      if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hive.root)) == root)
        return hive.standIn;
    return NULL;
  }

  Hive hives_[5] = {{"HKCR", HKEY_CLASSES_ROOT, NULL, false},
                    {"HKCU", HKEY_CURRENT_USER, NULL, false},
                    {"HKLM", HKEY_LOCAL_MACHINE, NULL, false},
                    {"HKU", HKEY_USERS, NULL, false},
                    {"HKCC", HKEY_CURRENT_CONFIG, NULL, false}};
  bool ready_ = true;
};

// Runs the stage over `entries` (written as the log writes them) with the dry run as
// given, and gives its log's lines.
std::vector<std::string> runOnStandIns(const StandInHives& hives, const TempFolder& data,
                                       const std::vector<std::string>& entries, int dryRun) {
  std::vector<uninstpack::RegistryRec> records;
  for (const std::string& entry : entries) {
    std::string path;
    const uint32_t root = hives.rootOf(entry, &path);
    // An unknown root here is a slip in the test's own table. EXPECT is used because the function
    // returns a value, which the ASSERT macros do not allow.
    EXPECT_NE(0u, root) << entry;
    records.push_back({root, path});
  }
  // The load fills the global run state, so the records of the former run go first. A test can
  // thus call this twice with the same entries, once dry and once for real, as long as it looks at
  // the registry in between.
  freeUninstallData();
  EXPECT_EQ(LOAD_OK, loadStream(data, uninstpack::StreamBuilder().registry(records).end().bytes()));
  forgetDryRunRecord();  // a run of its own
  runState.dryRun = dryRun;
  ActionLogFile log;
  removeRegistryEntries();
  // The empty argument leaves the paths in the lines in full, so expected lines can be written
  // with the same text as the entries.
  return log.lines("");
}

const char USER_SID[] = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Each key every program shares, in every root and view, and without regard to case:
// never removed as a tree. A sentinel below each one shows it stayed.
std::vector<std::string> sharedKeys() {
  std::vector<std::string> keys = {
      "HKLM\\SOFTWARE", "HKLM\\software\\microsoft\\windows\\currentversion\\run", "HKLM\\SYSTEM",
      "HKLM\\SAM", "HKCU\\Environment", "HKCU\\Control Panel", "HKCU\\Console", "HKCC\\Software",
      "HKCC\\System",
      // A user's whole hive, the default user's, a user's classes; and their keys.
      std::string("HKU\\") + USER_SID, "HKU\\.DEFAULT",
      std::string("HKU\\") + USER_SID + "_Classes", std::string("HKU\\") + USER_SID + "\\Software",
      std::string("HKU\\") + USER_SID + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      std::string("HKU\\") + USER_SID + "\\Environment", "HKU\\.DEFAULT\\Software\\Classes\\CLSID",
      std::string("HKU\\") + USER_SID + "_Classes\\CLSID",
      std::string("HKU\\") + USER_SID + "_Classes\\Wow6432Node\\Interface"};
  // Endings to be joined to each root and view. The empty one stands for the view itself: "HKLM"
  // and "\Software\Wow6432Node" with nothing added name the shared key Wow6432Node.
  const char* const software[] = {"",
                                  "\\Microsoft",
                                  "\\Microsoft\\Windows",
                                  "\\Microsoft\\Windows\\CurrentVersion",
                                  "\\Microsoft\\Windows\\CurrentVersion\\Run",
                                  "\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                  "\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                  "\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                                  "\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                                  "\\Policies"};
  const char* const classes[] = {"",
                                 "\\CLSID",
                                 "\\Interface",
                                 "\\TypeLib",
                                 "\\AppID",
                                 "\\*",
                                 "\\Directory",
                                 "\\Folder",
                                 "\\AllFilesystemObjects"};
  // Two roots by two views, each with 10 software endings and 9 class endings below two class
  // trees, give 2 * 2 * (10 + 18) = 112 keys.
  for (const char* root : {"HKLM", "HKCU"}) {
    for (const char* view : {"\\Software", "\\Software\\Wow6432Node"}) {
      for (const char* key : software) keys.push_back(std::string(root) + view + key);
      for (const char* tree : {"\\Classes", "\\Classes\\Wow6432Node"})
        for (const char* key : classes) keys.push_back(std::string(root) + view + tree + key);
    }
  }
  for (const char* tree : {"", "\\Wow6432Node"}) {
    // The pair of two empty strings is left out, because it would give "HKCR" alone, the root with
    // an empty path and no key below it. That leaves 17 keys.
    for (const char* key : classes)
      if (*tree || *key) keys.push_back(std::string("HKCR") + tree + key);
  }
  // The same key as HKCR\CLSID above in other letters, so that a comparison by exact case would
  // fail the test.
  keys.push_back("HKCR\\clsid");
  return keys;
}

TEST_F(RegistryStageTest, SharedKeysAreNeverRemovedAsATree) {
  StandInHives hives(base_);
  ASSERT_TRUE(hives.ready()) << "without the stand-ins the stage would reach the real keys";
  runState.isNt = 1;
  for (const std::string& key : sharedKeys()) {
    for (int dryRun : {1, 0}) {
      SCOPED_TRACE(key + (dryRun ? ", dry run" : ""));
      hives.clear();
      ASSERT_TRUE(hives.make(key + "\\DravelixSentinel\\Sub=v"));
      const std::vector<std::string> lines = runOnStandIns(hives, data_, {key}, dryRun);
      // The line repeats the entry in its own spelling, and it has to be the only one: a skipped
      // key starts no climb to its parents either.
      EXPECT_EQ(std::vector<std::string>{(dryRun ? "would skip key " : "skipped key ") + key +
                                         " (shared key)"},
                lines);
      EXPECT_TRUE(hives.present(key + "\\DravelixSentinel\\Sub=v"));
    }
  }
}

// Keys below a shared one, and names that only begin like one: the product's own keys,
// removed whole. Their parents are shared, so no climb goes further.
TEST_F(RegistryStageTest, KeysBelowSharedOnesAreRemoved) {
  const std::string guid = "{F00D0000-0000-0000-0000-000000000001}";
  // Names such as Runx, Softwarex and CLSIDx show that a shared key is matched by its whole name
  // and not by its beginning. HKCU\Fernwood lies directly below a root and may still go, because
  // only the listed shared keys are held back.
  const std::vector<std::string> keys = {
      "HKLM\\Software\\Fernwood",
      "HKLM\\Software\\Wow6432Node\\Fernwood",
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fernwood",
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Runx",
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\fernwood.exe",
      "HKLM\\Software\\Classes\\CLSID\\" + guid,
      "HKLM\\Software\\Wow6432Node\\Classes\\.fernwood",
      "HKCU\\Fernwood",
      "HKCU\\Softwarex",
      "HKCU\\Software\\Policies\\Fernwood",
      "HKCU\\Software\\Classes\\Fernwood.Document",
      "HKCR\\.fernwood",
      "HKCR\\CLSIDx",
      "HKCR\\CLSID\\" + guid,
      "HKCR\\Wow6432Node\\CLSID\\" + guid,
      "HKU\\" + std::string(USER_SID) + "\\Fernwood",
      "HKU\\" + std::string(USER_SID) + "\\Software\\Fernwood",
      "HKU\\" + std::string(USER_SID) + "_Classes\\.fernwood",
      "HKCC\\Software\\Fernwood",
  };
  StandInHives hives(base_);
  ASSERT_TRUE(hives.ready()) << "without the stand-ins the stage would reach the real keys";
  runState.isNt = 1;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    hives.clear();
    ASSERT_TRUE(hives.make(key + "\\Sub=v"));
    // The key is made once for both runs, so the dry run has to leave it for the real one. It is
    // also the only key its parent holds, so the single line of the real run shows that the
    // emptied shared parent is not removed.
    EXPECT_EQ(std::vector<std::string>{"would remove key " + key},
              runOnStandIns(hives, data_, {key}, 1));
    EXPECT_TRUE(hives.present(key + "\\Sub=v"));
    EXPECT_EQ(std::vector<std::string>{"removed key " + key},
              runOnStandIns(hives, data_, {key}, 0));
    EXPECT_FALSE(hives.present(key));
  }
}

// A value entry names one value, whatever key holds it: a shared key's values, the
// default value and the root's own values go.
TEST_F(RegistryStageTest, ValuesOfSharedKeysAreRemoved) {
  struct Row {
    std::string entry;
    std::string made;  // the value; the key also gets a sentinel subkey
    std::string key;
  };
  // The last entry begins with HKCU and three backslashes. rootOf() cuts at the first, and the two
  // that remain leave an empty key path, so the entry names a value of the root itself. The CLSID
  // entry ends in two backslashes and therefore names the default value.
  const Row rows[] = {
      {"HKCU\\Software\\\\DravelixValue", "HKCU\\Software=DravelixValue", "HKCU\\Software"},
      {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\\\Fernwood",
       "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run=Fernwood",
       "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"HKCR\\CLSID\\\\", "HKCR\\CLSID=", "HKCR\\CLSID"},
      {"HKU\\" + std::string(USER_SID) + "\\\\DravelixValue",
       "HKU\\" + std::string(USER_SID) + "=DravelixValue", "HKU\\" + std::string(USER_SID)},
      {"HKCU\\\\\\DravelixValue", "HKCU=DravelixValue", "HKCU\\Software"},
  };
  StandInHives hives(base_);
  ASSERT_TRUE(hives.ready()) << "without the stand-ins the stage would reach the real keys";
  runState.isNt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    hives.clear();
    ASSERT_TRUE(hives.make(row.made));
    // The subkey must outlive the removal: it shows that the entry took the value and not the key
    // that holds it.
    ASSERT_TRUE(hives.make(row.key + "\\DravelixSentinel"));
    EXPECT_EQ(std::vector<std::string>{"would remove value " + row.entry},
              runOnStandIns(hives, data_, {row.entry}, 1));
    EXPECT_TRUE(hives.present(row.made));
    EXPECT_EQ(std::vector<std::string>{"removed value " + row.entry},
              runOnStandIns(hives, data_, {row.entry}, 0));
    EXPECT_FALSE(hives.present(row.made));
    EXPECT_TRUE(hives.present(row.key + "\\DravelixSentinel"));
  }
}

// After a product's key, the vendor's key goes when nothing is left in it, and so does
// each parent up to a shared key or the root; a key that holds anything stays without a
// line. The dry run names each parent that is there, once for entries in a row.
TEST_F(RegistryStageTest, AVendorKeyGoesWithItsLastProduct) {
  // One run of the stage, with the lines expected from the dry run and from the real one in the
  // order in which they are logged.
  struct Row {
    const char* name;
    std::vector<std::string> made;
    std::vector<std::string> entries;
    std::vector<std::string> dryLines;
    std::vector<std::string> lines;
    std::vector<std::string> stays;  // of `made`, or keys above them
    // Rows that leave this out run as on NT; only the last row sets it to 0.
    int isNt = 1;
  };
  const std::string product = "HKLM\\Software\\Fernwood\\Product";
  // The dry run removes nothing, so it has to count what earlier entries would have taken. In the
  // row with the value Products, Fernwood still holds that value and its product, yet it is named
  // because both have been announced by then. With the products One and Two the first entry leaves
  // the vendor key alone, as Two is still there, and the second one names it. Where Suite is
  // missing too, it gets no line and the climb goes on to Fernwood.
  const Row rows[] = {
      {"an empty vendor key goes; Software stays though it is empty now",
       {product + "\\Settings=v"},
       {product},
       {"would remove key " + product, "would remove key HKLM\\Software\\Fernwood"},
       {"removed key " + product, "removed key HKLM\\Software\\Fernwood"},
       {"HKLM\\Software"}},
      {"another product's key keeps it",
       {product, "HKLM\\Software\\Fernwood\\Other"},
       {product},
       {"would remove key " + product},
       {"removed key " + product},
       {"HKLM\\Software\\Fernwood\\Other"}},
      {"a value keeps it",
       {product, "HKLM\\Software\\Fernwood=Products"},
       {product},
       {"would remove key " + product},
       {"removed key " + product},
       {"HKLM\\Software\\Fernwood=Products"}},
      {"its default value keeps it",
       {product, "HKLM\\Software\\Fernwood="},
       {product},
       {"would remove key " + product},
       {"removed key " + product},
       {"HKLM\\Software\\Fernwood="}},
      {"a value entry before it empties it",
       {product, "HKLM\\Software\\Fernwood=Products"},
       {"HKLM\\Software\\Fernwood\\\\Products", product},
       {"would remove value HKLM\\Software\\Fernwood\\\\Products", "would remove key " + product,
        "would remove key HKLM\\Software\\Fernwood"},
       {"removed value HKLM\\Software\\Fernwood\\\\Products", "removed key " + product,
        "removed key HKLM\\Software\\Fernwood"},
       {"HKLM\\Software"}},
      {"a climb of three levels in the user's hive",
       {"HKCU\\Software\\Fernwood\\Suite\\Product\\Sub"},
       {"HKCU\\Software\\Fernwood\\Suite\\Product"},
       {"would remove key HKCU\\Software\\Fernwood\\Suite\\Product",
        "would remove key HKCU\\Software\\Fernwood\\Suite",
        "would remove key HKCU\\Software\\Fernwood"},
       {"removed key HKCU\\Software\\Fernwood\\Suite\\Product",
        "removed key HKCU\\Software\\Fernwood\\Suite", "removed key HKCU\\Software\\Fernwood"},
       {"HKCU\\Software"}},
      {"a product key that is not there, nor its parent: the climb goes on above them",
       {"HKLM\\Software\\Fernwood"},
       {"HKLM\\Software\\Fernwood\\Suite\\Product"},
       {"not there key HKLM\\Software\\Fernwood\\Suite\\Product",
        "would remove key HKLM\\Software\\Fernwood"},
       {"not there key HKLM\\Software\\Fernwood\\Suite\\Product",
        "removed key HKLM\\Software\\Fernwood"},
       {"HKLM\\Software"}},
      {"two products of the vendor: the second takes the vendor's key",
       {"HKLM\\Software\\Fernwood\\One", "HKLM\\Software\\Fernwood\\Two"},
       {"HKLM\\Software\\Fernwood\\One", "HKLM\\Software\\Fernwood\\Two"},
       {"would remove key HKLM\\Software\\Fernwood\\One",
        "would remove key HKLM\\Software\\Fernwood\\Two",
        "would remove key HKLM\\Software\\Fernwood"},
       {"removed key HKLM\\Software\\Fernwood\\One", "removed key HKLM\\Software\\Fernwood\\Two",
        "removed key HKLM\\Software\\Fernwood"},
       {"HKLM\\Software"}},
      {"the same path in two roots: each root's key is named",
       {product, "HKCU\\Software\\Fernwood\\Product"},
       {product, "HKCU\\Software\\Fernwood\\Product"},
       {"would remove key " + product, "would remove key HKLM\\Software\\Fernwood",
        "would remove key HKCU\\Software\\Fernwood\\Product",
        "would remove key HKCU\\Software\\Fernwood"},
       {"removed key " + product, "removed key HKLM\\Software\\Fernwood",
        "removed key HKCU\\Software\\Fernwood\\Product", "removed key HKCU\\Software\\Fernwood"},
       {"HKLM\\Software", "HKCU\\Software"}},
      {"a sibling after a deeper product: the vendor's key goes after both",
       {"HKCU\\Software\\Fernwood\\Suite\\One", "HKCU\\Software\\Fernwood\\Two"},
       {"HKCU\\Software\\Fernwood\\Suite\\One", "HKCU\\Software\\Fernwood\\Two"},
       {"would remove key HKCU\\Software\\Fernwood\\Suite\\One",
        "would remove key HKCU\\Software\\Fernwood\\Suite",
        "would remove key HKCU\\Software\\Fernwood\\Two",
        "would remove key HKCU\\Software\\Fernwood"},
       {"removed key HKCU\\Software\\Fernwood\\Suite\\One",
        "removed key HKCU\\Software\\Fernwood\\Suite", "removed key HKCU\\Software\\Fernwood\\Two",
        "removed key HKCU\\Software\\Fernwood"},
       {"HKCU\\Software"}},
      {"the 32-bit view's vendor key; Wow6432Node stays",
       {"HKLM\\Software\\Wow6432Node\\Fernwood\\Product"},
       {"HKLM\\Software\\Wow6432Node\\Fernwood\\Product"},
       {"would remove key HKLM\\Software\\Wow6432Node\\Fernwood\\Product",
        "would remove key HKLM\\Software\\Wow6432Node\\Fernwood"},
       {"removed key HKLM\\Software\\Wow6432Node\\Fernwood\\Product",
        "removed key HKLM\\Software\\Wow6432Node\\Fernwood"},
       {"HKLM\\Software\\Wow6432Node"}},
      {"a file type's keys up to the root, which stays",
       {"HKCR\\.fernwood\\OpenWithProgids\\Fernwood.Document"},
       {"HKCR\\.fernwood\\OpenWithProgids\\Fernwood.Document"},
       {"would remove key HKCR\\.fernwood\\OpenWithProgids\\Fernwood.Document",
        "would remove key HKCR\\.fernwood\\OpenWithProgids", "would remove key HKCR\\.fernwood"},
       {"removed key HKCR\\.fernwood\\OpenWithProgids\\Fernwood.Document",
        "removed key HKCR\\.fernwood\\OpenWithProgids", "removed key HKCR\\.fernwood"},
       {}},
      {"a class below CLSID: CLSID stays",
       {"HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}\\InprocServer32="},
       {"HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}\\InprocServer32"},
       {"would remove key HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}\\InprocServer32",
        "would remove key HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}"},
       {"removed key HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}\\InprocServer32",
        "removed key HKCR\\CLSID\\{F00D0000-0000-0000-0000-000000000001}"},
       {"HKCR\\CLSID"}},
      {"skipped entries start no climb",
       {"HKLM\\Software\\Fernwood"},
       {"HKLM\\Software\\Fernwood\\", "HKLM\\\\Software\\Fernwood\\Product"},
       {"would skip key HKLM\\Software\\Fernwood\\ (empty part)",
        "would skip key HKLM\\\\Software\\Fernwood\\Product (empty part)"},
       {"skipped key HKLM\\Software\\Fernwood\\ (empty part)",
        "skipped key HKLM\\\\Software\\Fernwood\\Product (empty part)"},
       {"HKLM\\Software\\Fernwood"}},
      {"outside NT nothing climbs: the platform removes a key by name with what is below it",
       {product},
       {product},
       {"would remove key " + product},
       {"removed key " + product},
       {"HKLM\\Software\\Fernwood"},
       0},
  };
  StandInHives hives(base_);
  ASSERT_TRUE(hives.ready()) << "without the stand-ins the stage would reach the real keys";
  runState.isNt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runState.isNt = row.isNt;
    hives.clear();
    for (const std::string& item : row.made) ASSERT_TRUE(hives.make(item)) << item;
    // The dry run comes first on the keys just made, and the loop after it confirms that all are
    // still there. Only then does the real run start from the same state.
    EXPECT_EQ(row.dryLines, runOnStandIns(hives, data_, row.entries, 1));
    for (const std::string& item : row.made) EXPECT_TRUE(hives.present(item)) << item;
    const std::vector<std::string> lines = runOnStandIns(hives, data_, row.entries, 0);
    EXPECT_EQ(row.lines, lines);
    for (const std::string& item : row.stays) EXPECT_TRUE(hives.present(item)) << item;
    // What the lines say is so, and the dry run named each key the run removed.
    for (const std::string& line : lines) {
      // "removed key " is 12 characters long, and what follows it is the key. Lines on values,
      // skipped entries and keys that were not there are passed over.
      if (line.compare(0, 12, "removed key ") != 0) continue;
      const std::string key = line.substr(12);
      EXPECT_FALSE(hives.present(key)) << line;
      // The count is used as a yes or no: at least one dry-run line must name this key. This ties
      // the two logs together independently of the lists written in the row.
      EXPECT_TRUE(std::count(row.dryLines.begin(), row.dryLines.end(), "would remove key " + key))
          << line;
    }
    for (const char* root : {"HKCR", "HKCU", "HKLM"}) EXPECT_TRUE(hives.present(root)) << root;
  }
}

// The registry path of the current user's keys as links name their targets:
// "\Registry\User\<SID>".
std::wstring currentUserRegistryPath() {
  // A link's target is a path of the kernel's registry tree, where HKEY_CURRENT_USER has no name
  // of its own, so the user's SID is read from the process token. Each failure gives an empty
  // string, and callers have to check for it before they build a target.
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  // The call writes the TOKEN_USER structure and the SID behind it into one buffer. A SID takes at
  // most 68 bytes, so 512 are enough without asking for the size first.
  std::vector<BYTE> buffer(512);
  DWORD size = 0;
  const BOOL read =
      GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
  // Closed before the result is looked at, so the handle is released on both ways out.
  CloseHandle(token);
  if (!read) return L"";
  typedef BOOL(WINAPI * ToText)(PSID, LPWSTR*);
  ToText toText = reinterpret_cast<ToText>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "ConvertSidToStringSidW")));
  LPWSTR sid = NULL;
  // The SID pointer leads into the buffer, which therefore has to live until the conversion is
  // done.
  if (!toText || !toText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return L"";
  std::wstring path = std::wstring(L"\\Registry\\User\\") + sid;
  // ConvertSidToStringSidW allocates the text and leaves it to the caller to free with LocalFree;
  // the path already holds a copy.
  LocalFree(sid);
  return path;
}

// A symbolic-link key inside a product key leads to another key; removing the product
// removes the link as a key, and its target stays whole.
TEST_F(RegistryStageTest, ALinkKeyGoesAsAKeyAndItsTargetStays) {
  make("Other\\Sub\\Deep=x");
  make("Other=keep");
  make("Product\\Settings=y");
  const std::wstring user = currentUserRegistryPath();
  ASSERT_FALSE(user.empty());
  const std::string linkPath = base_ + "\\Product\\Link";
  HKEY link;
  // REG_OPTION_CREATE_LINK makes the key itself a link. It leads nowhere until its value
  // SymbolicLinkValue, of type REG_LINK, names the target.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                           std::wstring(linkPath.begin(), linkPath.end()).c_str(),
                                           0, NULL, REG_OPTION_CREATE_LINK,
                                           KEY_ALL_ACCESS | KEY_CREATE_LINK, NULL, &link, NULL));
  const std::wstring target = user + L"\\" + std::wstring(base_.begin(), base_.end()) + L"\\Other";
  // The size counts the characters without a closing zero, because the target of a registry link
  // is stored without one.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                          reinterpret_cast<const BYTE*>(target.data()),
                                          DWORD(target.size() * sizeof(wchar_t))));
  RegCloseKey(link);
  // Proves the set-up. If the link led nowhere, the target would stay in any case and the checks
  // at the end would show nothing.
  ASSERT_TRUE(present("Product\\Link\\Sub\\Deep=x")) << "the link leads to the other key";

  runState.isNt = 1;
  run({"<K>\\Product"});

  EXPECT_FALSE(present("Product"));
  // The value and the deeper key are checked separately: a removal that followed the link could
  // have taken the subkeys of Other and left the key with its value.
  EXPECT_TRUE(present("Other=keep"));
  EXPECT_TRUE(present("Other\\Sub\\Deep=x"));
}

// A climb that meets a link key ends there: the link holds its target, and is not
// followed into it, where the key the entry emptied would be.
TEST_F(RegistryStageTest, AClimbEndsAtALinkKey) {
  const std::wstring user = currentUserRegistryPath();
  ASSERT_FALSE(user.empty());
  StandInHives hives(base_);
  ASSERT_TRUE(hives.ready()) << "without the stand-ins the stage would reach the real keys";
  ASSERT_TRUE(hives.make("HKCU\\Software\\Fernwood\\Target\\Product"));
  const std::string standIn = base_ + "\\StandIn-HKCU";
  HKEY link;
  {
    // HKCU leads to the stand-in for now.
    HKEY vendor;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Fernwood", 0, KEY_ALL_ACCESS, &vendor));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(vendor, L"Link", 0, NULL, REG_OPTION_CREATE_LINK,
                                             KEY_ALL_ACCESS | KEY_CREATE_LINK, NULL, &link, NULL));
    RegCloseKey(vendor);
  }
  const std::wstring target =
      user + L"\\" + std::wstring(standIn.begin(), standIn.end()) + L"\\Software\\Fernwood\\Target";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                          reinterpret_cast<const BYTE*>(target.data()),
                                          DWORD(target.size() * sizeof(wchar_t))));
  RegCloseKey(link);
  // Looks up Target\Product by way of Link, so a wrong target path shows here and not as a
  // misleading result of the stage.
  ASSERT_TRUE(hives.present("HKCU\\Software\\Fernwood\\Link\\Product")) << "the link leads there";

  runState.isNt = 1;
  // The path runs through the link, so the key that really goes is Target\Product. Its parent by
  // name is Link, and there the climb ends: one line in each run. Had it followed the link, it
  // would have found Target empty and removed it.
  const std::string entry = "HKCU\\Software\\Fernwood\\Link\\Product";
  EXPECT_EQ(std::vector<std::string>{"would remove key " + entry},
            runOnStandIns(hives, data_, {entry}, 1));
  EXPECT_EQ(std::vector<std::string>{"removed key " + entry},
            runOnStandIns(hives, data_, {entry}, 0));
  EXPECT_FALSE(hives.present("HKCU\\Software\\Fernwood\\Target\\Product"));
  EXPECT_TRUE(hives.present("HKCU\\Software\\Fernwood\\Target")) << "emptied, but not climbed to";
  EXPECT_TRUE(hives.present("HKCU\\Software\\Fernwood\\Link"));
}

// The same climb on the platform's own hives: HKCU, HKLM and the 32-bit view of HKLM's
// Software, which this 64-bit process names by its path.
TEST_F(RegistryStageTest, AVendorKeyOfThePlatformsHivesGoes) {
  const std::string vendor = "DravelixVendor-" + std::to_string(GetCurrentProcessId());
  // Each root appears twice, as the handle for the test's own calls and as the number that is
  // written into the record.
  struct Row {
    HKEY root;
    uint32_t value;
    std::string name;
    std::string parent;
  };
  const Row rows[] = {
      {HKEY_CURRENT_USER, 0x80000001u, "HKCU", "Software"},
      {HKEY_LOCAL_MACHINE, 0x80000002u, "HKLM", "Software"},
      {HKEY_LOCAL_MACHINE, 0x80000002u, "HKLM", "Software\\Wow6432Node"},
  };
  runState.isNt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + "\\" + row.parent);
    HKEY key;
    // The parent has to exist beforehand. RegCreateKeyExA would otherwise make it along with the
    // vendor key, and as a shared key the stage would leave it behind.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(row.root, row.parent.c_str(), 0, KEY_READ, &key));
    RegCloseKey(key);
    const std::string vendorKey = row.parent + "\\" + vendor;
    const std::string product = vendorKey + "\\Product";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(row.root, (product + "\\Settings").c_str(), 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL));
    RegCloseKey(key);
    freeUninstallData();
    ASSERT_EQ(
        LOAD_OK,
        loadStream(data_,
                   uninstpack::StreamBuilder().registry({{row.value, product}}).end().bytes()));
    {
      ActionLogFile log;
      removeRegistryEntries();
      EXPECT_EQ((std::vector<std::string>{"removed key " + row.name + "\\" + product,
                                          "removed key " + row.name + "\\" + vendorKey}),
                log.lines(""));
    }
    const bool left =
        RegOpenKeyExA(row.root, vendorKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    // TearDown() removes only the key below HKEY_CURRENT_USER that the fixture owns, so anything
    // left here is removed by hand, before the check reports it. The deepest key goes first, since
    // RegDeleteKeyA refuses a key that still has subkeys; the results are ignored because some may
    // be gone already.
    if (left) {
      RegCloseKey(key);
      RegDeleteKeyA(row.root, (product + "\\Settings").c_str());
      RegDeleteKeyA(row.root, product.c_str());
      RegDeleteKeyA(row.root, vendorKey.c_str());
    }
    EXPECT_FALSE(left);
  }
}

TEST_F(RegistryStageTest, DeleteKeyTreeResults) {
  make("K\\A\\B=x");
  make("K\\C");
  // An empty or NULL path would mean the root itself, so both are refused with ERROR_BADKEY before
  // anything is deleted. The calls also show that the last argument may be NULL.
  EXPECT_EQ(ERROR_BADKEY, deleteKeyTreeEffect(HKEY_CURRENT_USER, "", NULL));
  EXPECT_EQ(ERROR_BADKEY, deleteKeyTreeEffect(HKEY_CURRENT_USER, NULL, NULL));
  EXPECT_TRUE(present("K\\A\\B=x")) << "an empty path deletes nothing";
  // Starts at -1, which is neither of the two results, so the check for 0 below shows that the
  // call really wrote it.
  int opened = -1;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            deleteKeyTreeEffect(HKEY_CURRENT_USER, (base_ + "\\Nope").c_str(), &opened));
  EXPECT_EQ(0, opened) << "a missing key was not opened: its line says \"not there\"";
  EXPECT_EQ(ERROR_SUCCESS,
            deleteKeyTreeEffect(HKEY_CURRENT_USER, (base_ + "\\K").c_str(), &opened));
  EXPECT_EQ(1, opened) << "whatever fails after this is a failure of the removal";
  EXPECT_FALSE(present("K"));
  // K was the only key in the test key, which is empty now and still there: this function removes
  // the tree it is given and does not climb to the parents.
  EXPECT_TRUE(present(""));
}

}  // namespace
