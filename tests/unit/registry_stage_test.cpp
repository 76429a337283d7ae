// The registry stage on test keys of the real registry, removed afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "data/loader.h"
#include "base/run_state.h"
#include "stages/registry.h"
#include "stages/stages.h"
#include "action_log_file.h"
#include "support.h"

namespace {

const uint32_t CURRENT_USER = 0x80000001u;

// The test's own key under HKEY_CURRENT_USER, with everything below it removed afterwards
// by the platform's own tree deletion.
class RegistryStageTest : public ::testing::Test {
 protected:
  RegistryStageTest()
      : base_("Software\\DravelixStageTest-" + std::to_string(GetCurrentProcessId())) {}
  void TearDown() override { removeBase(); }

  void removeBase() {
    typedef LONG(WINAPI * DeleteTree)(HKEY, const char*);
    DeleteTree deleteTree = reinterpret_cast<DeleteTree>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegDeleteTreeA")));
    ASSERT_NE(nullptr, deleteTree);
    deleteTree(HKEY_CURRENT_USER, base_.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, base_.c_str());
  }

  // "A\B" makes the key, "A\B=name" also its value `name` ("A\B=": the default value).
  void make(const std::string& item) {
    size_t equals = item.find('=');
    std::string key = base_ + "\\" + item.substr(0, equals);
    HKEY handle;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &handle, NULL));
    if (equals != std::string::npos) {
      std::string name = item.substr(equals + 1);
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>("x"), 2));
    }
    RegCloseKey(handle);
  }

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
    runState.isNt = row.isNt;
    run(row.entries);
    for (const std::string& item : row.made) {
      bool gone = false;
      for (const std::string& g : row.gone) gone = gone || g == item;
      EXPECT_EQ(!gone, present(item)) << item;
    }
    EXPECT_TRUE(present("")) << "the test key itself stays";
    removeBase();
  }
}

// Each entry has its line, a value written "key\\value" as the data has it; a dry run
// names what is there and leaves it.
TEST_F(RegistryStageTest, LogsEachEntryAndADryRunChangesNothing) {
  make("Product\\Sub=v");
  make("Other=keep");
  const std::vector<std::string> entries = {"<K>\\Other\\\\keep", "<K>\\Product", "<K>\\Gone",
                                            "<K>\\Other\\\\gone"};
  const std::string key = "HKCU\\" + base_;
  runState.isNt = 1;
  {
    ActionLogFile log;
    runState.dryRun = 1;
    run(entries);
    EXPECT_EQ((std::vector<std::string>{"would remove value <R>\\Other\\\\keep",
                                        "would remove key <R>\\Product", "not there key <R>\\Gone",
                                        "not there value <R>\\Other\\\\gone"}),
              log.lines(key));
  }
  EXPECT_TRUE(present("Product\\Sub=v"));
  EXPECT_TRUE(present("Other=keep"));
  {
    ActionLogFile log;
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
  const std::wstring base(base_.begin(), base_.end());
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
  makeWide(L"Product\\" + file + L"\\" + japanese);
  makeWide(L"Product\\" + file + L"\\" + polish);
  makeWide(L"Product\\" + japanese);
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
  const std::string missing = "DravelixNoSuchKey-" + std::to_string(GetCurrentProcessId());
  struct Row {
    uint32_t root;
    std::string line;
  };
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
  EXPECT_EQ(base_ + "\\V\\\\one", std::string(runState.registryEntries[0]->path));
}

TEST_F(RegistryStageTest, AValueOfTheRootKeyItself) {
  const std::string name = "DravelixStageTest-" + std::to_string(GetCurrentProcessId());
  RegistryValueScope value(HKEY_CURRENT_USER, "", name);
  ASSERT_TRUE(value.set("x"));
  run({"\\\\" + name});
  EXPECT_NE(ERROR_SUCCESS,
            RegQueryValueExA(HKEY_CURRENT_USER, name.c_str(), NULL, NULL, NULL, NULL));
}

// The registry path of the current user's keys as links name their targets:
// "\Registry\User\<SID>".
std::wstring currentUserRegistryPath() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<BYTE> buffer(512);
  DWORD size = 0;
  const BOOL read =
      GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size);
  CloseHandle(token);
  if (!read) return L"";
  typedef BOOL(WINAPI * ToText)(PSID, LPWSTR*);
  ToText toText = reinterpret_cast<ToText>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "ConvertSidToStringSidW")));
  LPWSTR sid = NULL;
  if (!toText || !toText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return L"";
  std::wstring path = std::wstring(L"\\Registry\\User\\") + sid;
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
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                           std::wstring(linkPath.begin(), linkPath.end()).c_str(),
                                           0, NULL, REG_OPTION_CREATE_LINK,
                                           KEY_ALL_ACCESS | KEY_CREATE_LINK, NULL, &link, NULL));
  const std::wstring target = user + L"\\" + std::wstring(base_.begin(), base_.end()) + L"\\Other";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                          reinterpret_cast<const BYTE*>(target.data()),
                                          DWORD(target.size() * sizeof(wchar_t))));
  RegCloseKey(link);
  ASSERT_TRUE(present("Product\\Link\\Sub\\Deep=x")) << "the link leads to the other key";

  runState.isNt = 1;
  run({"<K>\\Product"});

  EXPECT_FALSE(present("Product"));
  EXPECT_TRUE(present("Other=keep"));
  EXPECT_TRUE(present("Other\\Sub\\Deep=x"));
}

TEST_F(RegistryStageTest, DeleteKeyTreeResults) {
  make("K\\A\\B=x");
  make("K\\C");
  EXPECT_EQ(ERROR_BADKEY, deleteKeyTree(HKEY_CURRENT_USER, ""));
  EXPECT_EQ(ERROR_BADKEY, deleteKeyTree(HKEY_CURRENT_USER, NULL));
  EXPECT_TRUE(present("K\\A\\B=x")) << "an empty path deletes nothing";
  int opened = -1;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            deleteKeyTree(HKEY_CURRENT_USER, (base_ + "\\Nope").c_str(), &opened));
  EXPECT_EQ(0, opened) << "a missing key was not opened: its line says \"not there\"";
  EXPECT_EQ(ERROR_SUCCESS, deleteKeyTree(HKEY_CURRENT_USER, (base_ + "\\K").c_str(), &opened));
  EXPECT_EQ(1, opened) << "whatever fails after this is a failure of the removal";
  EXPECT_FALSE(present("K"));
  EXPECT_TRUE(present(""));
}

}  // namespace
