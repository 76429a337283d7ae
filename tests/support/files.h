// Files and folders of the tests: a fresh temporary folder per test, whole-file reads and
// writes, folder links made from the Linux side, and the scopes that put the current and
// the temporary folder back.
#ifndef DRAVELIX_TESTS_SUPPORT_FILES_H
#define DRAVELIX_TESTS_SUPPORT_FILES_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A new folder under the platform's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder's path without a trailing backslash.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The whole file as text; "" when it cannot be read.
std::string readText(const std::string& path);
// The lines of a text without their line ends; empty lines are left out.
std::vector<std::string> linesOf(const std::string& text);
// True when the platform lists a file or folder at the path.
bool exists(const std::string& path);
// Makes every missing folder of the path, from the drive down. True when all are there.
bool makeFolders(const std::string& path);
// The process's current folder; "" when the platform cannot give it whole.
std::string currentFolder();
// Removes the folder with all it holds; a link inside it goes as a link (removeFolderLink),
// never followed.
void removeTree(const std::string& path);

// A link to the folder `target` at `link`, made from the Linux side as a Unix symbolic
// link: Wine lists it as a folder with FILE_ATTRIBUTE_REPARSE_POINT, a real folder link
// for the tests (its cmd cannot make junctions). True when it is there.
bool makeFolderLink(const std::string& link, const std::string& target);
// The Linux path of a Windows path of the prefix (its last component need not exist);
// "" when Wine cannot say.
std::string unixPath(const std::string& path);
// Starts a Linux program (named by its path on drive Z:, with its arguments) in a process
// of its own and waits for that process, not for the program.
void startLinuxProgram(const std::string& commandLine);
// Names the code page may not spell, made as Linux makes them (UTF-8 on the disk), as an
// installer that writes UTF-16 names would have them: `shellWordOf` is a shell word, all
// ASCII, that gives the UTF-8 form of a wide name or relative path (its backslashes
// as slashes); `runLinuxShell` runs shell commands from the Linux side in the folder
// `folder` (a folder of the prefix whose path is ASCII), through a script file there that
// goes afterwards. True when the script ran and ended with 0.
std::string shellWordOf(const std::wstring& text);
bool runLinuxShell(const std::string& folder, const std::string& script);
// The whole file at a wide path as it stands, also while another holds it open for
// writing; "" when it cannot be read.
std::string readWideText(const std::wstring& path);
// True when the platform has an item at the wide path.
bool existsWide(const std::wstring& path);
// An ASCII (or code page) text widened byte by byte; for paths of ASCII folders.
std::wstring widened(const std::string& text);

// Removes such a link itself, from the Linux side; what it leads to stays.
bool removeFolderLink(const std::string& link);
// Removes a folder with all it holds from the Linux side, links as links.
bool removeFromLinuxSide(const std::string& folder);

// The self-deletion batch folders and files ("delme*") in a folder, by name.
std::vector<std::string> batchFilesIn(const std::string& folder);

// The text with its ASCII letters in upper or lower case; every other byte unchanged.
std::string upper(std::string text);
std::string lower(std::string text);

// Puts the process's current folder back as it was when the scope began, so that a test's
// folders can be removed and the next test starts where this one did.
class CurrentFolderScope {
 public:
  CurrentFolderScope() : saved_(currentFolder()) {}
  ~CurrentFolderScope() { SetCurrentDirectoryA(saved_.c_str()); }
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

 private:
  std::string saved_;
};

// Points TMP and TEMP of this process (and so of the programs it starts) at a folder of
// the test's own, which it makes, for as long as it lives; then puts them back.
class TemporaryFolderScope {
 public:
  explicit TemporaryFolderScope(const std::string& folder);
  ~TemporaryFolderScope();
  TemporaryFolderScope(const TemporaryFolderScope&) = delete;
  TemporaryFolderScope& operator=(const TemporaryFolderScope&) = delete;
  bool made() const { return made_; }

 private:
  bool made_;
  std::vector<std::string> saved_;
};

#endif
