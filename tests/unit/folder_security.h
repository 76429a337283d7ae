// Folder security as data: this Wine keeps no access lists (every folder reads as owned by
// its one user, who may do anything), so a test that needs a folder only administrators can
// change, or one a standard user can, puts a reader of its own in place of the program's
// for the length of a scope. It gives each folder the descriptor written for it in SDDL.
#ifndef DRAVELIX_TESTS_FOLDER_SECURITY_H
#define DRAVELIX_TESTS_FOLDER_SECURITY_H

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include "base/folder_trust.h"

// A standard user of the machine, neither the run's own user nor an administrator.
const char OTHER_USER[] = "S-1-5-21-1-2-3-1001";
const char TRUSTED_INSTALLER[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A folder only the administrators can change, everyone else reads.
const char ADMINISTRATORS_ONLY[] = "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The root of a Windows system drive as setup leaves it: Authenticated Users may make
// folders there (LC, the bit of adding a subfolder), and change nothing that is there.
const char SYSTEM_DRIVE_ROOT[] =
    "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;LC;;;AU)"
    "(A;OICIIO;SDGXGWGR;;;AU)";

// The same access list, owned by a standard user: ProgramData\Maker made by a user's setup.
inline std::string ownedByOtherUser() {
  return std::string("O:") + OTHER_USER +
         "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
}

// The descriptor the SDDL text describes, to be freed with LocalFree; null for "" (a folder
// whose security cannot be read) and when the text is not SDDL (reported).
inline PSECURITY_DESCRIPTOR descriptorOf(const std::string& sddl) {
  if (sddl.empty()) return NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, NULL)) {
    ADD_FAILURE() << "not SDDL to this platform: " << sddl << " (error " << GetLastError() << ")";
    return NULL;
  }
  return descriptor;
}

// The path the platform names the open item by ("\\?\C:\..."); "" when it cannot.
inline std::string finalPathOf(HANDLE item) {
  char path[MAX_PATH + 8];
  const DWORD n = GetFinalPathNameByHandleA(item, path, sizeof path, 0);
  return n == 0 || n >= sizeof path ? "" : std::string(path, n);
}

// For as long as it lives, every folder's security reads as `otherwise`, but for the folders
// given their own with give(). Folders are told apart by the path the platform names their
// handle by, which it gives whatever the handle's access (the program's reader holds only
// READ_CONTROL).
class FolderSecurityScope {
 public:
  explicit FolderSecurityScope(const std::string& otherwise)
      : saved_(folderSecurityReader), otherwise_(otherwise) {
    current_ = this;
    folderSecurityReader = read;
  }
  ~FolderSecurityScope() {
    folderSecurityReader = saved_;
    current_ = nullptr;
  }
  FolderSecurityScope(const FolderSecurityScope&) = delete;
  FolderSecurityScope& operator=(const FolderSecurityScope&) = delete;

  // The folder at `path` reads as `sddl` ("": cannot be read).
  void give(const std::string& path, const std::string& sddl) {
    HANDLE folder = CreateFileA(path.c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, folder) << path;
    const std::string named = finalPathOf(folder);
    CloseHandle(folder);
    ASSERT_FALSE(named.empty()) << path;
    given_.emplace_back(named, sddl);
  }
  // How many times the program asked for a folder's security.
  int reads() const { return reads_; }

 private:
  static PSECURITY_DESCRIPTOR read(HANDLE folder) {
    FolderSecurityScope* scope = current_;
    ++scope->reads_;
    const std::string named = finalPathOf(folder);
    for (const auto& given : scope->given_) {
      if (!named.empty() && lstrcmpiA(named.c_str(), given.first.c_str()) == 0)
        return descriptorOf(given.second);
    }
    return descriptorOf(scope->otherwise_);
  }

  static inline FolderSecurityScope* current_ = nullptr;
  FolderSecurityReader saved_;
  std::string otherwise_;
  std::vector<std::pair<std::string, std::string>> given_;
  int reads_ = 0;
};

#endif
