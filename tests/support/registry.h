// Registry scopes of the tests: values set or removed for the length of a scope and put
// back afterwards, shell folders moved for a while, and the platform's folders read
// through calls the program does not use.
#ifndef DRAVELIX_TESTS_SUPPORT_REGISTRY_H
#define DRAVELIX_TESTS_SUPPORT_REGISTRY_H

#include <windows.h>

#include <string>
#include <vector>

// True when the key under `root` holds a value of that name.
bool registryValueExists(HKEY root, const std::string& key, const std::string& name);

// Removes the key `path` under `root` with everything below it. Each key is opened as
// itself, so that a symbolic-link key goes as a key and its target stays: the platform's
// tree deletion follows a link into its target, and then cannot remove the link.
void removeKeyTree(HKEY root, const std::string& path);

// Removes the keys `prefix` + a process id directly under `root` whose process has ended:
// what runs of a test that were stopped before their clean-up left.
void removeKeysOfEndedProcesses(HKEY root, const std::string& parent, const std::string& prefix);

// One registry value for the length of a scope: set or removed by the test, and put back
// as it was (or removed again, when it did not exist) by the destructor, so that a failed
// assertion cannot leave the prefix changed.
class RegistryValueScope {
 public:
  RegistryValueScope(HKEY root, const std::string& key, const std::string& name);
  ~RegistryValueScope();
  RegistryValueScope(const RegistryValueScope&) = delete;
  RegistryValueScope& operator=(const RegistryValueScope&) = delete;
  // Stores text through the ANSI call, with its terminator, as the given type.
  bool set(const std::string& text, DWORD type = REG_SZ);
  // Stores text through the wide call, with its terminator: a name the code page cannot
  // spell, as the platform keeps it.
  bool setWide(const std::wstring& text, DWORD type = REG_SZ);
  // Stores bytes exactly as given (no terminator is added).
  bool setBytes(const std::string& bytes, DWORD type);
  bool remove();

 private:
  HKEY root_;
  std::string key_;
  std::string name_;
  std::wstring wideName_;
  bool existed_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> data_;
};

// Moves a shell folder for the length of a scope: the value `name` of
// USER_SHELL_FOLDERS_KEY under `root` (HKEY_CURRENT_USER for the user's folders,
// HKEY_LOCAL_MACHINE for the all-users ones) names `folder`, which is created when
// missing. Afterwards the value, the platform's cached copy of it under "Shell Folders"
// and the folder are as they were.
class MovedShellFolder {
 public:
  MovedShellFolder(HKEY root, const char* name, const std::string& folder);
  ~MovedShellFolder();
  MovedShellFolder(const MovedShellFolder&) = delete;
  MovedShellFolder& operator=(const MovedShellFolder&) = delete;
  bool moved() const { return moved_; }

 private:
  std::string folder_;
  RegistryValueScope value_;
  RegistryValueScope cached_;
  bool created_ = false;
  bool moved_ = false;
};

// The key that names the Program Files and Common Files folders.
extern const char* const CURRENT_VERSION_KEY;
// The key (under HKEY_CURRENT_USER, and under HKEY_LOCAL_MACHINE for the all-users
// folders) from which the platform reads where the shell folders are.
extern const char* const USER_SHELL_FOLDERS_KEY;

// Folders as the platform reports them through calls the program does not use, so that
// tests compare the program's answers with an independent source. "" when unavailable.
std::string shellFolderPath(int csidl);
std::string windowsFolderPath();
std::string systemFolderPath();
// A value of CURRENT_VERSION_KEY under HKEY_LOCAL_MACHINE.
std::string folderValue(const char* name);

// The key under HKEY_LOCAL_MACHINE whose PENDING_RENAMES_VALUE lists what the platform
// renames or deletes at the next restart.
extern const char* const SESSION_MANAGER_KEY;
extern const char* const PENDING_RENAMES_VALUE;
// That list's texts in order (a source, then its target, empty for a deletion), in the
// ANSI code page; empty when there is none. Tests that schedule keep it in a
// RegistryValueScope and take RESOURCE_LOCK pending_renames.
std::vector<std::string> pendingRenames();
// The list's entries for paths to be deleted at the restart, in order: each path's NT form
// ("\\??\\" before it), then an empty target.
std::vector<std::string> deletionsAtRestart(const std::vector<std::string>& paths);

#endif
