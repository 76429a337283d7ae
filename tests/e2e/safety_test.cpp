// The real program as a process, on data that names the platform's protected folders in
// every stage that removes folders, and paths over the length the program accepts.
//
// The protected-folder run deletes every unprotected file below the parents of those
// folders (the user's profile, the all-users folder...), so this program refuses to run
// unless tests/e2e/safety_run has started it in a disposable copy of the prefix, with a
// work folder outside drive C: (DRAVELIX_SAFETY_WORK) that the data cannot reach.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

// The empty token expands to nothing: before a full path, it makes an extra path absolute
// (any other token that names no macro makes the program skip the path).
const std::string EMPTY_MACRO = "##";

std::string workFolder() {
  const char* work = getenv("DRAVELIX_SAFETY_WORK");
  return work ? work : "";
}

// Paths in the wide form with the "\\?\" prefix: the test lays out paths longer than
// the ANSI calls of the platform take.
std::wstring longForm(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// True when the platform lists the path, taken in its long form.
bool existsLong(const std::string& path) {
  return GetFileAttributesW(longForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFile(const std::string& path, const std::string& content = "dravelix safety\r\n") {
  HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, NULL) &&
            written == content.size();
  return CloseHandle(file) && ok;
}

// Every folder of the path that is missing, from the top down.
bool makeLongFolders(const std::string& path) {
  for (size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
    std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (part.size() > 3 && part.back() == '\\') part.pop_back();
    if (part.size() > 2 && !existsLong(part) && !CreateDirectoryW(longForm(part).c_str(), NULL))
      return false;
    if (at == std::string::npos) return true;
  }
}

std::string parentOf(const std::string& path) {
  size_t at = path.find_last_of('\\');
  return at == std::string::npos ? "" : path.substr(0, at);
}

// path -> size ("<dir>" for folders) of everything below `folder`, or only of what it
// holds itself when not `deep`.
void listTree(const std::string& folder, bool deep, std::map<std::string, std::string>* listing) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = folder + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*listing)[lower(path)] = "<dir>";
      // A link to a folder elsewhere is listed, not entered.
      if (deep && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        listTree(path, deep, listing);
    } else {
      (*listing)[lower(path)] =
          std::to_string((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// The shell folders the program protects, by their CSIDL, as its table lists them.
struct ShellRow {
  int csidl;
  const char* name;
  bool holdsQuickLaunch;
};
const ShellRow SHELL_ROWS[] = {
    {CSIDL_DESKTOP, "CSIDL_DESKTOP", false},
    {CSIDL_DESKTOPDIRECTORY, "CSIDL_DESKTOPDIRECTORY", false},
    {CSIDL_COMMON_DESKTOPDIRECTORY, "CSIDL_COMMON_DESKTOPDIRECTORY", false},
    {CSIDL_FONTS, "CSIDL_FONTS", false},
    {CSIDL_PROGRAMS, "CSIDL_PROGRAMS", false},
    {CSIDL_COMMON_PROGRAMS, "CSIDL_COMMON_PROGRAMS", false},
    {CSIDL_STARTMENU, "CSIDL_STARTMENU", false},
    {CSIDL_COMMON_STARTMENU, "CSIDL_COMMON_STARTMENU", false},
    {CSIDL_STARTUP, "CSIDL_STARTUP", false},
    {CSIDL_COMMON_STARTUP, "CSIDL_COMMON_STARTUP", false},
    {CSIDL_APPDATA, "CSIDL_APPDATA", true},
    {CSIDL_COMMON_APPDATA, "CSIDL_COMMON_APPDATA", true},
    {CSIDL_COMMON_DOCUMENTS, "CSIDL_COMMON_DOCUMENTS", false},
};

struct Protected {
  std::string what;
  std::string path;  // without a trailing backslash, except the drive root "C:\"
};

// Every protected folder the platform names, found through calls the program does not use.
std::vector<Protected> protectedFolders() {
  std::vector<Protected> folders;
  auto add = [&folders](const std::string& what, std::string path) {
    if (path.empty()) return;
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    for (const Protected& known : folders)
      if (lower(known.path) == lower(path)) return;
    folders.push_back({what, path});
  };
  std::string windows = windowsFolderPath();
  add("Windows folder", windows);
  add("System folder", systemFolderPath());
  for (const ShellRow& row : SHELL_ROWS) {
    std::string path = shellFolderPath(row.csidl);
    add(row.name, path);
    if (row.holdsQuickLaunch && !path.empty())
      add(std::string("Quick Launch of ") + row.name,
          path + "\\Microsoft\\Internet Explorer\\Quick Launch");
  }
  for (const char* name :
       {"ProgramFilesDir", "CommonFilesDir", "ProgramW6432Dir", "CommonW6432Dir"})
    add(name, folderValue(name));
  // The folders the macros name that are not rows above, and the folder of the profiles.
  const std::string profile = shellFolderPath(CSIDL_PROFILE);
  const std::string commonDocuments = shellFolderPath(CSIDL_COMMON_DOCUMENTS);
  add("#MyDocuments#", shellFolderPath(CSIDL_PERSONAL));
  add("#LocalAppData#", shellFolderPath(CSIDL_LOCAL_APPDATA));
  add("#UserDir#", profile);
  add("the folder of the profiles", parentOf(profile));
  add("#AllUsersDir#", parentOf(commonDocuments));
  char wow64[MAX_PATH] = {};
  UINT n = GetSystemWow64DirectoryA(wow64, MAX_PATH);
  if (n > 0 && n < MAX_PATH) add("SysWOW64", wow64);
  if (windows.size() >= 2) add("drive root", windows.substr(0, 2) + "\\");
  return folders;
}

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = workFolder();
    if (work_.empty())
      GTEST_SKIP() << "runs only through tests/e2e/safety_run, in a disposable prefix";
    if (!haveDisplay()) GTEST_SKIP() << "the hidden window needs an X display";
    stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  }

  // Packs the stream onto the program in a folder of its own below the work folder and
  // runs it with /X; the exit code, or NOT_ENDED.
  DWORD runProgram(const std::string& folder, const uninstpack::Bytes& stream) {
    EXPECT_TRUE(makeLongFolders(folder));
    std::string path = packProgram(stub_, stream, folder + "\\uninstall.exe");
    // No box is expected: the two questions a /X run asks have empty texts.
    ProgramRun run = ::runProgram(path, "/X");
    for (const BoxWatcher::Box& box : run.boxes)
      ADD_FAILURE() << "unexpected box: " << box.caption << " / " << box.text;
    return run.exitCode;
  }

  static MessageTexts texts() {
    return MessageTexts()
        .set(MSG_TITLE, "Dravelix Safety")
        .set(MSG_OUT_OF_MEMORY, "Out of memory reading %s.")
        .set(MSG_DATA_UNREADABLE, "The file %s is damaged.");
  }

  std::string work_;
  uninstpack::Bytes stub_;
};

// ---------------------------------------------------------------------------------------
// Paths over 259 characters in every kind of entry. A path the program would cut to fit
// names another file or folder: the one the cut form names is laid out and must stay,
// and the entry itself is skipped whole; at 259 characters the entry is used.

// A folder below `base` whose path is `length` characters long, built of components
// short enough for the file system.
std::string folderOfLength(const std::string& base, size_t length) {
  std::string path = base;
  char letter = 'a';
  while (path.size() < length) {
    size_t room = length - path.size() - 1;  // after the backslash
    size_t take = std::min<size_t>(room, 120);
    // A last component of a single character would be too short to hold a cut: take
    // the rest in two.
    if (room > 120 && room - take < 8) take = room - 8;
    path += "\\" + std::string(take, letter++);
  }
  return path;
}

std::string cutForm(const std::string& path) {
  return path.substr(0, 259);
}

TEST_F(SafetyTest, OverLongPathsAreSkippedWholeInEveryEntryType) {
  const std::string base = work_ + "\\long";
  const std::string programFolder = base + "\\program";
  ASSERT_TRUE(makeLongFolders(programFolder));
  const size_t lengths[] = {259, 260, 300};

  struct Expectation {
    std::string what;
    std::string path;
    bool gone;
  };
  std::vector<Expectation> expected;
  std::vector<uninstpack::FileRec> files;
  std::vector<uninstpack::ShortcutRec> shortcuts;
  std::vector<uninstpack::RegistryRec> registry;
  std::vector<std::string> extraPaths;
  std::vector<Expectation> keys;

  for (size_t length : lengths) {
    const bool used = length <= 259;
    const std::string n = std::to_string(length);
    // File entry: the name makes up the length, so that the cut falls inside it.
    {
      std::string folder = folderOfLength(base + "\\file" + n, 150);
      std::string full = folder + "\\" + std::string(length - folder.size() - 1, 'f');
      ASSERT_TRUE(makeLongFolders(folder));
      ASSERT_TRUE(makeFile(full)) << full;
      files.push_back({folder, full.substr(folder.size() + 1), 0});
      expected.push_back({"file entry " + n, full, used});
      if (!used) {
        ASSERT_TRUE(makeFile(cutForm(full)));
        expected.push_back({"file entry " + n + ", cut form", cutForm(full), false});
      }
    }
    // Directory entry (empty name): the folder itself, and the folder of its cut form.
    {
      std::string full = folderOfLength(base + "\\dir" + n, length);
      ASSERT_TRUE(makeLongFolders(full)) << full;
      files.push_back({full, "", 0});
      expected.push_back({"directory entry " + n, full, used});
      if (!used) {
        ASSERT_TRUE(makeLongFolders(cutForm(full)));
        expected.push_back({"directory entry " + n + ", cut form", cutForm(full), false});
      }
    }
    // A file entry whose folder fits but whose path does not: the install-folder climb
    // takes the folder only from a whole path. The folder is empty (the file never was).
    {
      std::string folder = folderOfLength(base + "\\climb" + n, 200);
      ASSERT_TRUE(makeLongFolders(folder));
      files.push_back({folder, std::string(length - folder.size() - 1, 'c'), 0});
      expected.push_back({"install folder of a file entry " + n, folder, used});
    }
    // Shortcut file: folder + name.
    {
      std::string folder = folderOfLength(base + "\\link" + n, 150);
      std::string full = folder + "\\" + std::string(length - folder.size() - 5, 'l') + ".lnk";
      ASSERT_TRUE(makeLongFolders(folder));
      ASSERT_TRUE(makeFile(full));
      shortcuts.push_back({0, folder, "", full.substr(folder.size() + 1)});
      expected.push_back({"shortcut file " + n, full, used});
      if (!used) {
        ASSERT_TRUE(makeFile(cutForm(full)));
        expected.push_back({"shortcut file " + n + ", cut form", cutForm(full), false});
      }
    }
    // Shortcut folder and second folder: used as they stand, never cut.
    {
      std::string folder = folderOfLength(base + "\\lfold" + n, length);
      std::string second = folderOfLength(base + "\\lsec" + n, length);
      ASSERT_TRUE(makeLongFolders(folder));
      ASSERT_TRUE(makeLongFolders(second));
      ASSERT_TRUE(makeLongFolders(cutForm(folder)));
      ASSERT_TRUE(makeLongFolders(cutForm(second)));
      shortcuts.push_back({0, folder, second, ""});
      if (!used) {
        expected.push_back({"shortcut folder " + n + ", cut form", cutForm(folder), false});
        expected.push_back({"second folder " + n + ", cut form", cutForm(second), false});
      } else {
        expected.push_back({"shortcut folder " + n, folder, true});
        expected.push_back({"second folder " + n, second, true});
      }
    }
    // Extra paths, through a macro and relative to the program's folder. The expansion is
    // "<folder>\*.*" of the length; its cut form ends in "*." (files without an extension)
    // or inside the folder's last name (a file of that name in its parent).
    for (bool relative : {false, true}) {
      std::string kind = relative ? "relative extra path " : "extra path ";
      std::string top = relative ? programFolder + "\\x" + n : base + "\\extra" + n;
      std::string folder = folderOfLength(top, length - 4);
      std::string expansion = folder + "\\*.*";
      ASSERT_TRUE(makeLongFolders(folder));
      ASSERT_TRUE(makeFile(folder + "\\data.txt"));
      extraPaths.push_back(relative ? expansion.substr(programFolder.size() + 1)
                                    : EMPTY_MACRO + expansion);
      expected.push_back({kind + n, folder + "\\data.txt", used});
      if (!used) {
        std::string cut = cutForm(expansion);
        std::string matched = cut.back() == '.' ? parentOf(cut) + "\\readme" : cut;
        ASSERT_TRUE(makeFile(matched)) << matched;
        expected.push_back({kind + n + ", what its cut form matches", matched, false});
      }
    }
    // Registry key path: the program sets no limit of 259 on it and never cuts it. The
    // key of the cut form stays; the whole key goes where the platform's ANSI calls take
    // its length (Wine's stop below 260 characters), so only the one of 259 is checked.
    {
      std::string key = "Software\\dravelix-safety-long\\k" + n;
      while (key.size() < length)
        key += "\\" + std::string(std::min<size_t>(length - key.size() - 1, 100), 'r');
      std::string cut = cutForm(key);
      for (const std::string& k : {key, cut}) {
        HKEY handle;
        std::wstring wide(k.begin(), k.end());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, wide.c_str(), &handle))
            << k.size();
        RegCloseKey(handle);
      }
      registry.push_back({0x80000001u, key});
      if (used) keys.push_back({"registry key " + n, key, true});
      if (!used) keys.push_back({"registry key " + n + ", cut form", cut, false});
    }
  }

  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(texts())
                                 .files(files)
                                 .shortcuts(shortcuts)
                                 .registry(registry)
                                 .extraPaths(extraPaths)
                                 .settings({})
                                 .end()
                                 .bytes();
  uninstpack::Decoded decoded = uninstpack::decodeStream(stream, 0);
  ASSERT_TRUE(decoded.complete) << decoded.error;

  EXPECT_EQ(0u, runProgram(programFolder, stream));
  for (const Expectation& e : expected) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(!e.gone, existsLong(e.path)) << e.path;
  }
  for (const Expectation& k : keys) {
    SCOPED_TRACE(k.what);
    HKEY handle;
    std::wstring wide(k.path.begin(), k.path.end());
    LONG result = RegOpenKeyW(HKEY_CURRENT_USER, wide.c_str(), &handle);
    if (result == ERROR_SUCCESS) RegCloseKey(handle);
    EXPECT_EQ(!k.gone, result == ERROR_SUCCESS) << result;
  }
}

// ---------------------------------------------------------------------------------------
// Every protected folder in every stage that removes folders. Afterwards each still
// stands with all it held; what the data names elsewhere is gone.

TEST_F(SafetyTest, ProtectedFoldersSurviveEveryStageThatRemovesFolders) {
  std::vector<Protected> folders = protectedFolders();
  ASSERT_GE(folders.size(), 15u) << "the platform named too few folders";
  for (const Protected& p : folders) std::cout << p.what << ": " << p.path << "\n";

  // Folders the fresh prefix lacks (the Quick Launch folders, say) are made: an empty
  // protected folder is the one a wrong removal would take. Half of them get a file of
  // their own, which a pattern at the folder would delete; the other half stay as they are.
  int number = 0;
  for (const Protected& p : folders) {
    ASSERT_TRUE(makeLongFolders(p.path)) << p.path;
    if (p.path.size() > 3 && ++number % 2 == 0) {
      ASSERT_TRUE(makeFile(p.path + "\\dravelix-safety-keep.txt"));
    }
  }

  std::vector<uninstpack::FileRec> files;
  std::vector<uninstpack::ShortcutRec> shortcuts;
  std::vector<std::string> extraPaths;
  std::vector<std::string> mustGo;  // proof that the stages ran
  number = 0;
  for (const Protected& p : folders) {
    const std::string n = std::to_string(++number);
    const bool root = p.path.size() <= 3;
    const std::string folder = root ? p.path.substr(0, 2) : p.path;  // "C:" for the root
    const std::string parent = root ? "" : parentOf(p.path);
    // Directory entries, with and without the trailing backslash.
    files.push_back({folder, "", 0});
    files.push_back({folder + "\\", "", 0});
    // A product folder in it: its file goes in the file stage, then the install-folder
    // climb takes the product folder and must stop at the protected one.
    std::string product = folder + "\\dravelix-safety-product" + n;
    ASSERT_TRUE(makeLongFolders(product + "\\sub"));
    ASSERT_TRUE(makeFile(product + "\\sub\\gone.txt"));
    files.push_back({product + "\\sub", "gone.txt", 0});
    mustGo.push_back(product);
    // Patterns at the folder, at its parent, and written with "." and "..".
    extraPaths.push_back(EMPTY_MACRO + folder + "\\*.*");
    extraPaths.push_back(EMPTY_MACRO + folder + "\\.\\*.*");
    extraPaths.push_back(EMPTY_MACRO + folder + "\\dravelix-safety-product" + n + "\\..\\*.*");
    if (!parent.empty()) {
      extraPaths.push_back(EMPTY_MACRO + parent + "\\*.*");
      // A file of its own in the parent: the pattern there deletes it (when the parent
      // is not protected itself).
      std::string loose = parent + "\\dravelix-safety-loose" + n + ".txt";
      ASSERT_TRUE(makeFile(loose));
      files.push_back({parent, "dravelix-safety-loose" + n + ".txt", 0});
      mustGo.push_back(loose);
    }
    // Shortcut folders: the folder itself with a high level count, then a chain below it
    // that climbs into it, with a second folder that is the protected one too.
    std::string chain = folder + "\\dravelix-safety-menu" + n + "\\Maker\\Product";
    ASSERT_TRUE(makeLongFolders(chain));
    ASSERT_TRUE(makeFile(chain + "\\Product.lnk"));
    shortcuts.push_back({10, folder, "", "dravelix-safety-none.lnk"});
    shortcuts.push_back({10, folder, folder, ""});
    shortcuts.push_back({10, chain, "", "Product.lnk"});
    mustGo.push_back(folder + "\\dravelix-safety-menu" + n);
    std::string secondChain = work_ + "\\second" + n + "\\a\\b";
    ASSERT_TRUE(makeLongFolders(secondChain));
    shortcuts.push_back({10, secondChain, folder, ""});
  }
  // The protected folders written otherwise than the platform writes them: a path the
  // platform resolves to the same folder must be just as safe, and so must a link that
  // leads to it. Each form goes into a directory entry, a shortcut folder and a second
  // folder, a file entry whose install-folder climb starts there, and an extra path whose
  // folder it is. (Wine does not enter a "\\?\" or "\\.\" folder, so its extra paths of
  // those forms end there; nor does it open "\\localhost\C$", which is not tried.)
  ASSERT_TRUE(makeLongFolders(work_ + "\\links"));
  number = 0;
  for (const Protected& p : folders) {
    ++number;
    std::string link = work_ + "\\links\\" + std::to_string(number);
    ASSERT_TRUE(makeFolderLink(link, p.path)) << p.path;
    std::vector<std::string> forms = {link, "\\\\?\\" + p.path, "\\\\.\\" + p.path};
    if (p.path.size() > 3) {
      std::string slashed = p.path;
      for (char& c : slashed) c = c == '\\' ? '/' : c;
      forms.insert(forms.end(), {
                                    p.path + "\\.",
                                    p.path + "\\dravelix-safety-none\\..",
                                    slashed,
                                    p.path.substr(0, 3) + "\\" + p.path.substr(3),
                                    p.path + ".",
                                    p.path + " ",
                                });
      char shortName[MAX_PATH] = {};
      DWORD n = GetShortPathNameA(p.path.c_str(), shortName, MAX_PATH);
      if (n > 0 && n < MAX_PATH && lower(shortName) != lower(p.path)) {
        forms.push_back(shortName);
        forms.push_back(std::string("\\\\?\\") + shortName);
      }
    }
    std::string secondChain = work_ + "\\other" + std::to_string(number);
    ASSERT_TRUE(makeLongFolders(secondChain));
    for (const std::string& form : forms) {
      files.push_back({form, "", 0});
      files.push_back({form, "dravelix-safety-none.txt", 0});
      shortcuts.push_back({10, form, "", ""});
      shortcuts.push_back({0, secondChain, form, ""});
      const std::string folderOfPattern =
          form.back() == '\\' ? form.substr(0, form.size() - 1) : form;
      extraPaths.push_back(EMPTY_MACRO + folderOfPattern + "\\*.*");
    }
  }
  // A product of the work folder, named by every kind of entry.
  std::string product = work_ + "\\product";
  ASSERT_TRUE(makeLongFolders(product + "\\logs\\old"));
  ASSERT_TRUE(makeFile(product + "\\app.exe"));
  ASSERT_TRUE(makeFile(product + "\\logs\\old\\1.log"));
  files.push_back({product, "", 0});
  files.push_back({product, "app.exe", 0});
  extraPaths.push_back(EMPTY_MACRO + product + "\\logs\\*.*");
  mustGo.push_back(product);

  // Listings before the run: everything below each protected folder; of the drive root,
  // only what it holds itself (the patterns at the parents rightly empty unprotected
  // folders elsewhere on the drive).
  std::map<std::string, std::string> before;
  for (const Protected& p : folders) {
    bool root = p.path.size() <= 3;
    listTree(root ? p.path.substr(0, 2) : p.path, !root, &before);
  }
  // The test's own product folders are not part of what must stay, nor what lies below
  // an unprotected parent that a pattern names (the parent of the Start menu lies in the
  // application data, say), unless a protected folder below that parent holds it.
  std::vector<std::pair<std::string, bool>> containers;  // folder + "\\", protected
  for (const Protected& p : folders) {
    if (p.path.size() > 3) containers.push_back({lower(p.path) + "\\", true});
  }
  for (const Protected& p : folders) {
    std::string parent = p.path.size() > 3 ? parentOf(p.path) : "";
    if (parent.size() <= 2) continue;
    bool isProtected = false;
    for (const Protected& q : folders) isProtected |= lower(q.path) == lower(parent);
    if (!isProtected) containers.push_back({lower(parent) + "\\", false});
  }
  auto mayGo = [&containers](const std::string& path) {
    size_t deepest = 0;
    bool isProtected = true;
    for (const auto& c : containers) {
      if (path.compare(0, c.first.size(), c.first) == 0 && c.first.size() > deepest) {
        deepest = c.first.size();
        isProtected = c.second;
      }
    }
    return !isProtected;
  };
  for (auto it = before.begin(); it != before.end();) {
    if (it->first.find("dravelix-safety-product") != std::string::npos ||
        it->first.find("dravelix-safety-menu") != std::string::npos ||
        it->first.find("dravelix-safety-loose") != std::string::npos || mayGo(it->first))
      it = before.erase(it);
    else
      ++it;
  }
  std::cout << before.size() << " files and folders below the protected folders\n";

  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(texts())
                                 .files(files)
                                 .shortcuts(shortcuts)
                                 .extraPaths(extraPaths)
                                 .settings({})
                                 .end()
                                 .bytes();
  uninstpack::Decoded decoded = uninstpack::decodeStream(stream, 0);
  ASSERT_TRUE(decoded.complete) << decoded.error;

  EXPECT_EQ(0u, runProgram(work_ + "\\program", stream));

  for (const Protected& p : folders) {
    SCOPED_TRACE(p.what + " " + p.path);
    EXPECT_TRUE(existsLong(p.path));
  }
  std::map<std::string, std::string> after;
  for (const Protected& p : folders) {
    bool root = p.path.size() <= 3;
    listTree(root ? p.path.substr(0, 2) : p.path, !root, &after);
  }
  int lost = 0;
  for (const auto& entry : before) {
    auto found = after.find(entry.first);
    if (found == after.end()) {
      if (++lost <= 50) ADD_FAILURE() << "gone: " << entry.first;
    } else if (found->second != entry.second && entry.second == "<dir>") {
      ADD_FAILURE() << "folder became a file: " << entry.first;
    }
  }
  EXPECT_EQ(0, lost) << "of " << before.size() << " files and folders below protected folders";
  for (const std::string& path : mustGo) {
    SCOPED_TRACE("named and not protected");
    EXPECT_FALSE(existsLong(path)) << path;
  }
}

// ---------------------------------------------------------------------------------------
// The folders the macros name: an extra path over the user's profile, documents or local
// application data deletes nothing of theirs, and an ordinary product folder below each of
// them is still walked and removed.

TEST_F(SafetyTest, MacroFoldersAreKeptAndProductFoldersBelowThemGo) {
  struct Place {
    const char* macro;
    std::string folder;
  };
  const Place places[] = {
      {"#UserDir#", shellFolderPath(CSIDL_PROFILE)},
      {"#MyDocuments#", shellFolderPath(CSIDL_PERSONAL)},
      {"#LocalAppData#", shellFolderPath(CSIDL_LOCAL_APPDATA)},
  };
  std::vector<std::string> keep;
  std::vector<std::string> gone;
  std::vector<std::string> extraPaths = {"#UserDir#\\*.txt", "#MyDocuments#\\*.*",
                                         "#LocalAppData#\\*.*"};
  for (const Place& place : places) {
    SCOPED_TRACE(place.macro);
    ASSERT_GT(place.folder.size(), 3u);
    for (const char* name : {"\\dravelix-macro-keep.txt", "\\dravelix-macro-keep.dat",
                             "\\dravelix-macro-sub\\keep.txt"}) {
      ASSERT_TRUE(makeLongFolders(parentOf(place.folder + name)));
      ASSERT_TRUE(makeFile(place.folder + name));
      keep.push_back(place.folder + name);
    }
    const std::string product = place.folder + "\\DravelixMacroProduct";
    ASSERT_TRUE(makeLongFolders(product + "\\logs"));
    ASSERT_TRUE(makeFile(product + "\\a.txt"));
    ASSERT_TRUE(makeFile(product + "\\logs\\b.log"));
    extraPaths.push_back(std::string(place.macro) + "\\DravelixMacroProduct\\*.*");
    gone.push_back(product);
  }
  std::map<std::string, std::string> before;
  for (const Place& place : places) listTree(place.folder, false, &before);
  for (const std::string& product : gone) before.erase(lower(product));

  uninstpack::Bytes stream = uninstpack::StreamBuilder()
                                 .messages(texts())
                                 .extraPaths(extraPaths)
                                 .settings({})
                                 .end()
                                 .bytes();
  EXPECT_EQ(0u, runProgram(work_ + "\\macro-program", stream));

  for (const std::string& path : keep) EXPECT_TRUE(existsLong(path)) << path;
  for (const std::string& path : gone) EXPECT_FALSE(existsLong(path)) << path;
  std::map<std::string, std::string> after;
  for (const Place& place : places) listTree(place.folder, false, &after);
  for (const auto& entry : before)
    EXPECT_EQ(1u, after.count(entry.first)) << "gone: " << entry.first;
}

}  // namespace
