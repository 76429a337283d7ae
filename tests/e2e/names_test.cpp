// Names the code page cannot spell, under windows-1252: a product installed in a folder
// named in Cyrillic and CJK, a per-user product under a profile so named, and an action
// log asked for at such a path. The names are made from the Linux side (UTF-8 on the
// disk), as an installer that writes UTF-16 names leaves them; the ANSI calls give them
// back with '?' in place of each character the code page lacks.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

const wchar_t PRODUCT[] = L"Программа 日本";
const wchar_t PROFILE[] = L"Профиль Юля";

MessageTexts texts() {
  return MessageTexts()
      .set(MSG_TITLE, "Named Product")
      .set(MSG_CONFIRM, "Remove the named product?")
      .set(MSG_FINISHED, "The named product was removed.");
}

// The short form of a wide path in the code page, as the program names a folder it could
// not spell otherwise; "" when there is none.
std::string shortFormOf(const std::wstring& path) {
  wchar_t shortForm[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  char text[MAX_PATH] = {};
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, 0, shortForm, -1, text, MAX_PATH, NULL, &lossy);
  return lossy ? "" : text;
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1252u, GetACP()) << "the cases need a code page without Cyrillic and CJK";
    ASSERT_TRUE(temporaryScope_->made());
  }

  // The wide path of `relative` below the test's folder.
  std::wstring at(const std::wstring& relative) const {
    return widened(folder_.path()) + L"\\" + relative;
  }

  // The program packed with `stream`, moved from the Linux side to `relative` below the
  // test's folder, where `layout` (shell commands, run there) has made the rest.
  std::wstring placeProgram(const uninstpack::Bytes& stream, const std::wstring& relative,
                            const std::string& layout) {
    packProgram(stub_, stream, folder_.file("packed.exe"));
    EXPECT_TRUE(runLinuxShell(folder_.path(), layout + "\nmv packed.exe " + shellWordOf(relative)));
    EXPECT_TRUE(existsWide(at(relative)));
    return at(relative);
  }

  uninstpack::Bytes stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_{new TemporaryFolderScope(temporary_)};
};

// The product's data names its files relative to the program's folder and through
// #InstallDir#: a file, a folder entry with a file in it, and a cache whose files carry
// names the code page cannot spell. A folder beside it, whose name differs only in what
// the code page cannot spell, stays.
TEST_F(NamesTest, ProductInAFolderNamedInCyrillicAndCjkGoesWhole) {
  struct Row {
    const char* note;
    const char* tail;
    bool interactive;  // answers the confirmation; the program then deletes itself
  };
  const Row rows[] = {
      {"/X", "/X", false},
      {"confirmed on the display", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    if (row.interactive && !haveDisplay()) continue;
    const std::wstring product = PRODUCT;
    const std::wstring twin = product + L" Ω";
    const std::string layout = "mkdir -p " + shellWordOf(product + L"\\Data") + " " +
                               shellWordOf(product + L"\\Cache\\Папка") + " " + shellWordOf(twin) +
                               "\necho app > " + shellWordOf(product + L"\\app.exe") +
                               "\necho ini > " + shellWordOf(product + L"\\Data\\settings.ini") +
                               "\necho c > " + shellWordOf(product + L"\\Cache\\日本語.dat") +
                               "\necho r > " + shellWordOf(product + L"\\Cache\\Папка\\отчёт.txt") +
                               "\necho keep > " + shellWordOf(twin + L"\\app.exe");
    const uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                         .messages(texts())
                                         .files({{".", "uninst.exe", 0},
                                                 {".", "", 0},
                                                 {".\\Data", "", 0},
                                                 {".\\Data", "settings.ini", 0},
                                                 {".", "app.exe", 0}})
                                         .extraPaths({"#InstallDir#\\Cache\\*.*"})
                                         .end()
                                         .bytes();
    // Started by its long path, as a user starts it: the ANSI calls give the program that
    // path with '?' in it.
    const std::wstring program = placeProgram(stream, product + L"\\uninst.exe", layout);
    ProgramRun run = runProgram(program, widened(row.tail), IDOK);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(row.interactive ? 2u : 0u, run.boxes.size()) << "the confirmation and the end";
    for (const wchar_t* gone : {L"\\app.exe", L"\\Data", L"\\Cache"})
      EXPECT_FALSE(existsWide(at(product + gone))) << "left: " << gone;
    EXPECT_TRUE(existsWide(at(twin + L"\\app.exe")));
    if (row.interactive) {
      EXPECT_TRUE(
          waitFor([&] { return !existsWide(at(product)) && batchFilesIn(temporary_).empty(); },
                  SELF_DELETION_LIMIT_MS))
          << "program " << existsWide(program) << ", folder " << existsWide(at(product));
    } else {
      EXPECT_TRUE(existsWide(program)) << "/X runs nothing external: the program stays";
      EXPECT_TRUE(batchFilesIn(temporary_).empty());
    }
    runLinuxShell(folder_.path(), "rm -rf " + shellWordOf(product) + " " + shellWordOf(twin));
  }
}

// A dry run of that product writes its own log beside the program, in the folder the
// code page cannot spell, and names each file by the form the program used: the short
// form of the folder.
TEST_F(NamesTest, DryRunOfSuchAProductLogsBesideTheProgram) {
  const std::wstring product = PRODUCT;
  const uninstpack::Bytes stream =
      uninstpack::StreamBuilder().messages(texts()).files({{".", "app.exe", 0}}).end().bytes();
  const std::wstring program =
      placeProgram(stream, product + L"\\uninst.exe",
                   "mkdir -p " + shellWordOf(product) + "\necho app > " +
                       shellWordOf(product + L"\\app.exe"));
  ProgramRun run = runProgram(program, L"/N", IDOK);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(existsWide(at(product + L"\\app.exe"))) << "a dry run removes nothing";
  const std::string text = readWideText(at(product + L"\\uninst.log"));
  const std::string shortProduct = shortFormOf(at(product));
  ASSERT_FALSE(shortProduct.empty());
  EXPECT_NE(std::string::npos, text.find("would remove file " + shortProduct + "\\app.exe"))
      << text;
  runLinuxShell(folder_.path(), "rm -rf " + shellWordOf(product));
}

// "/L=" at a path the code page cannot spell: the program reads it from the wide command
// line and makes the log there, or makes none where the path has no exact way in.
TEST_F(NamesTest, LogAskedForAtAPathTheCodePageCannotSpell) {
  struct Row {
    const char* note;
    std::wstring folders;  // made first, below the test's folder (empty: none)
    std::wstring log;      // the "/L=" path below the test's folder
    bool made;             // the log is made there
    std::wstring stray;    // where the code page's spelling of the path would lead
  };
  const Row rows[] = {
      {"folder and name in Cyrillic and CJK", L"Журнал 日志", L"Журнал 日志\\отчёт 1.log", true,
       L""},
      {"a name whose best fit is a backslash", L"logs\\a", L"logs\\a\u2216b.log", true,
       L"logs\\a\\b.log"},
      {"a folder with no exact form: it does not exist", L"", L"Нет\\x.log", false, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string layout = "mkdir -p product";
    if (!row.folders.empty()) layout += " " + shellWordOf(row.folders);
    const uninstpack::Bytes stream =
        uninstpack::StreamBuilder().messages(texts()).files({{".", "app.exe", 0}}).end().bytes();
    const std::wstring program =
        placeProgram(stream, L"product\\uninst.exe", layout + "\necho app > product/app.exe");
    const std::wstring log = at(row.log);

    ProgramRun run = runProgram(program, L"/X /L=\"" + log + L"\"", IDOK);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_FALSE(exists(folder_.file("product\\app.exe"))) << "the run goes on in every case";
    const std::string text = readWideText(log);
    if (row.made) {
      EXPECT_NE(std::string::npos, text.find("removed file " + folder_.file("product\\app.exe")))
          << text;
      EXPECT_NE(std::string::npos, text.find("exit code 0")) << text;
    } else {
      EXPECT_FALSE(existsWide(log));
    }
    EXPECT_TRUE(row.stray.empty() || !existsWide(at(row.stray)))
        << "the log went where the code page's spelling of its path leads";
    runLinuxShell(folder_.path(),
                  "rm -rf product " + (row.folders.empty() ? "" : shellWordOf(row.folders)));
  }
}

// A per-user product under #LocalAppData#, which the user's shell folders put in a
// profile folder whose name the code page cannot spell. The product's folder goes, with
// the names in it the code page cannot spell, and its maker's folder, left empty, after
// it; the Local AppData folder is protected in every spelling that reaches it: a path of
// the data that names it is skipped whole, the climb from the maker's folder stops there,
// and nothing in it or above it goes.
TEST_F(NamesTest, PerUserProductUnderAProfileNamedInCyrillic) {
  const std::wstring base = std::wstring(PROFILE) + L"\\AppData\\Local";
  const std::wstring local = at(base);
  const std::wstring product = local + L"\\Maker\\Product";
  const std::string layout = "mkdir -p " + shellWordOf(base + L"\\Maker\\Product\\Кэш") +
                             "\necho d > " + shellWordOf(base + L"\\Maker\\Product\\data.bin") +
                             "\necho r > " +
                             shellWordOf(base + L"\\Maker\\Product\\Кэш\\отчёт.txt") +
                             "\necho k > " + shellWordOf(base + L"\\keep.txt") + "\necho k > " +
                             shellWordOf(std::wstring(PROFILE) + L"\\AppData\\keep.txt") +
                             "\necho k > " + shellWordOf(std::wstring(PROFILE) + L"\\keep.txt");
  const uninstpack::Bytes stream =
      uninstpack::StreamBuilder()
          .messages(texts())
          .extraPaths({"#LocalAppData#\\Maker\\Product\\*.*", "#LocalAppData#\\*.*",
                       "#LocalAppData#\\..\\Local\\*.txt", "#LocalAppData#\\Maker\\..\\*.*"})
          .end()
          .bytes();
  const std::wstring program = placeProgram(stream, L"uninst.exe", layout);
  ASSERT_TRUE(existsWide(product + L"\\Кэш\\отчёт.txt"));

  // The shell reads the user's folders from "User Shell Folders" and keeps a copy of each
  // under "Shell Folders".
  RegistryValueScope localAppData(HKEY_CURRENT_USER, USER_SHELL_FOLDERS_KEY, "Local AppData");
  RegistryValueScope cached(HKEY_CURRENT_USER,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "Local AppData");
  ASSERT_TRUE(localAppData.setWide(local, REG_EXPAND_SZ));
  ASSERT_TRUE(cached.setWide(local, REG_SZ));
  wchar_t seen[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, 0, seen)) &&
              local == seen)
      << "the shell does not read the moved Local AppData folder";

  const std::string log = folder_.file("run.log");
  ProgramRun run = runProgram(program, widened("/X /L=\"" + log + "\""), IDOK);
  EXPECT_EQ(0u, run.exitCode);
  const std::string text = readText(log);
  EXPECT_FALSE(existsWide(product)) << "the product's folder is left\n" << text;
  EXPECT_FALSE(existsWide(local + L"\\Maker")) << "the maker's folder, left empty, stays\n" << text;
  for (const std::wstring& kept :
       {base + L"\\keep.txt", std::wstring(PROFILE) + L"\\AppData\\keep.txt",
        std::wstring(PROFILE) + L"\\keep.txt"})
    EXPECT_TRUE(existsWide(at(kept))) << "a protected folder was walked\n" << text;
  // The Local AppData folder by its short form, as the program names it.
  const std::string shortLocal = shortFormOf(local);
  ASSERT_FALSE(shortLocal.empty());
  EXPECT_NE(std::string::npos, text.find("skipped folder " + shortLocal + " (protected: ")) << text;
}

}  // namespace
