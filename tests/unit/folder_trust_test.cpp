// Whether others than the administrators and the run's own user can change a folder: the
// decision over descriptors written in SDDL (the shapes Windows gives its own folders, and
// the ones a user's setup leaves), and the reader the program asks for a folder's.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "base/folder_trust.h"
#include "folder_security.h"
#include "support.h"

namespace {

// The run's own user in the decision tables; OTHER_USER is someone else.
const char SELF_USER[] = "S-1-5-21-1-2-3-1000";

// A SID from its text, freed with LocalFree when the scope ends; null for "".
class Sid {
 public:
  explicit Sid(const std::string& text) {
    if (!text.empty()) {
      EXPECT_TRUE(ConvertStringSidToSidA(text.c_str(), &sid_)) << text;
    }
  }
  ~Sid() {
    if (sid_) LocalFree(sid_);
  }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  PSID get() const { return sid_; }

 private:
  PSID sid_ = NULL;
};

// A descriptor from SDDL for the length of a scope.
class Descriptor {
 public:
  explicit Descriptor(const std::string& sddl) : descriptor_(descriptorOf(sddl)) {}
  ~Descriptor() {
    if (descriptor_) LocalFree(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_;
};

// The decision under both kinds of change, as "any/existing" (1: open).
std::string decided(const std::string& sddl, const char* self) {
  Descriptor descriptor(sddl);
  Sid selfSid(self ? self : "");
  if (!descriptor.get()) return "no descriptor";
  return std::to_string(descriptorLetsOthersChange(descriptor.get(), selfSid.get(), CHANGE_ANY)) +
         "/" +
         std::to_string(
             descriptorLetsOthersChange(descriptor.get(), selfSid.get(), CHANGE_EXISTING));
}

std::string withOwner(const std::string& owner, const std::string& dacl) {
  return "O:" + owner + "D:" + dacl;
}

// SYSTEM and the Administrators may do anything, Users may read: the access list the
// tables add an entry to.
const std::string TRUSTED_LIST = "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

TEST(FolderTrust, OwnersAndAccessListsThatOpenAFolder) {
  const struct {
    const char* note;
    std::string sddl;
    const char* self;  // the run's own user; null when it is not known
    const char* open;  // under CHANGE_ANY / CHANGE_EXISTING
  } rows[] = {
      {"owned by SYSTEM", withOwner("SY", TRUSTED_LIST), SELF_USER, "0/0"},
      {"owned by the Administrators", withOwner("BA", TRUSTED_LIST), SELF_USER, "0/0"},
      {"owned by TrustedInstaller", withOwner(TRUSTED_INSTALLER, TRUSTED_LIST), SELF_USER, "0/0"},
      {"owned by the run's own user", withOwner(SELF_USER, TRUSTED_LIST), SELF_USER, "0/0"},
      {"owned by a user while the run's own is not known", withOwner(SELF_USER, TRUSTED_LIST),
       nullptr, "1/1"},
      {"owned by another user", withOwner(OTHER_USER, TRUSTED_LIST), SELF_USER, "1/1"},
      {"owned by the Users group", withOwner("BU", TRUSTED_LIST), SELF_USER, "1/1"},
      {"owned by Everyone", withOwner("WD", TRUSTED_LIST), SELF_USER, "1/1"},
      {"no owner", "D:" + TRUSTED_LIST, SELF_USER, "1/1"},
      {"no access list at all", "O:BA", SELF_USER, "1/1"},
      {"an empty access list: nobody is let in", "O:BAD:", SELF_USER, "0/0"},
      {"the run's own user may do anything",
       withOwner("BA", TRUSTED_LIST + "(A;OICI;FA;;;" + SELF_USER + ")"), SELF_USER, "0/0"},
      {"so may another user", withOwner("BA", TRUSTED_LIST + "(A;OICI;FA;;;" + OTHER_USER + ")"),
       SELF_USER, "1/1"},
      {"an inherited entry applies to the folder too",
       withOwner("BA", TRUSTED_LIST + "(A;ID;0x40;;;BU)"), SELF_USER, "1/1"},
      {"an entry for the folder and what it will hold",
       withOwner("BA", TRUSTED_LIST + "(A;OICI;0x40;;;BU)"), SELF_USER, "1/1"},
      {"inherit-only: for what the folder will hold, not the folder",
       withOwner("BA", TRUSTED_LIST + "(A;OICIIO;FA;;;BU)"), SELF_USER, "0/0"},
      {"inherit-only, for subfolders only", withOwner("BA", TRUSTED_LIST + "(A;CIIO;GA;;;WD)"),
       SELF_USER, "0/0"},
      {"the creator owner's inherit-only entry",
       withOwner("BA", TRUSTED_LIST + "(A;OICIIO;GA;;;CO)"), SELF_USER, "0/0"},
      {"a denial alone", withOwner("BA", TRUSTED_LIST + "(D;;FA;;;WD)"), SELF_USER, "0/0"},
      {"a denial before the entry that opens it weighs nothing",
       withOwner("BA", "(D;;FA;;;BU)" + TRUSTED_LIST + "(A;;FA;;;BU)"), SELF_USER, "1/1"},
      {"an opening entry after many closed ones",
       withOwner("BA", "(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)(A;;FR;;;AU)(A;;FR;;;WD)(A;;FR;;;" +
                           std::string(OTHER_USER) + ")(A;;0x4;;;AU)"),
       SELF_USER, "1/0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.sddl);
    EXPECT_EQ(row.open, decided(row.sddl, row.self));
  }
  EXPECT_EQ(1, descriptorLetsOthersChange(NULL, NULL, CHANGE_EXISTING)) << "unreadable";
  BYTE noDescriptor[64] = {};
  EXPECT_EQ(1, descriptorLetsOthersChange(noDescriptor, NULL, CHANGE_EXISTING))
      << "bytes that are no descriptor";
}

// The decision over a descriptor owned by the Administrators whose access list gives them
// full control, then has one entry for SYSTEM of the given kind and flags; `list` 0 gives
// the descriptor no list at all (a null one: everyone may do anything).
std::string decidedWithEntry(BYTE type, BYTE flags, bool list = true) {
  Sid administrators("S-1-5-32-544");
  Sid system("S-1-5-18");
  // The entry as an object entry lays it out (header, mask, which GUIDs follow, the object
  // type, the SID); a plain entry and its callback kind have the SID right after the mask.
  const bool object =
      type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
  alignas(DWORD) BYTE entryBytes[128] = {};
  ACCESS_ALLOWED_OBJECT_ACE* entry = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(entryBytes);
  entry->Mask = FILE_ALL_ACCESS;
  BYTE* sid = entryBytes + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  if (object) {
    entry->Flags = ACE_OBJECT_TYPE_PRESENT;
    entry->ObjectType = {
        0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
    sid = reinterpret_cast<BYTE*>(&entry->InheritedObjectType);
  }
  const DWORD sidLength = GetLengthSid(system.get());
  CopySid(sidLength, sid, system.get());
  entry->Header.AceType = type;
  entry->Header.AceFlags = flags;
  entry->Header.AceSize = static_cast<WORD>(sid + sidLength - entryBytes);
  alignas(DWORD) BYTE listBytes[256];
  PACL entries = reinterpret_cast<PACL>(listBytes);
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(entries, sizeof listBytes, ACL_REVISION_DS) ||
      !AddAccessAllowedAce(entries, ACL_REVISION_DS, FILE_ALL_ACCESS, administrators.get()) ||
      !AddAce(entries, ACL_REVISION_DS, MAXDWORD, entry, entry->Header.AceSize) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, list ? entries : NULL, FALSE)) {
    return "not made";
  }
  return std::to_string(descriptorLetsOthersChange(&descriptor, NULL, CHANGE_ANY)) + "/" +
         std::to_string(descriptorLetsOthersChange(&descriptor, NULL, CHANGE_EXISTING));
}

// Entries whose SID is not where a plain entry has it: an allowing one is taken as open,
// whoever it names. This Wine's SDDL knows neither these kinds nor the null list
// ("D:NO_ACCESS_CONTROL" reads as an empty list to it), so they are built here.
TEST(FolderTrust, EntriesOfOtherKindsAndTheNullList) {
  const struct {
    const char* note;
    BYTE type;
    BYTE flags;
    const char* open;  // under CHANGE_ANY / CHANGE_EXISTING
  } rows[] = {
      {"plain, for SYSTEM", ACCESS_ALLOWED_ACE_TYPE, 0, "0/0"},
      {"callback", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, "1/1"},
      {"object", ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, "1/1"},
      {"callback object", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, "1/1"},
      {"object, inherit-only", ACCESS_ALLOWED_OBJECT_ACE_TYPE,
       OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, "0/0"},
      {"denying callback", ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, "0/0"},
      {"audit", SYSTEM_AUDIT_ACE_TYPE, 0, "0/0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(row.open, decidedWithEntry(row.type, row.flags));
  }
  EXPECT_EQ("1/1", decidedWithEntry(ACCESS_ALLOWED_ACE_TYPE, 0, false)) << "a null list";
}

// Every right that changes a folder, given alone to each kind of someone else, opens it;
// the same right given to SYSTEM, the Administrators, TrustedInstaller or the run's own
// user does not. Adding entries counts only where adding is a change (CHANGE_ANY).
TEST(FolderTrust, EachChangingRightOpensTheFolderToOthersOnly) {
  const struct {
    const char* right;  // in SDDL
    const char* note;
    const char* open;  // under CHANGE_ANY / CHANGE_EXISTING
  } rights[] = {
      {"0x2", "add a file", "1/0"},
      {"0x4", "add a subfolder", "1/0"},
      {"LC", "add a subfolder (the same bit as a directory right)", "1/0"},
      {"GW", "generic write", "1/0"},
      {"FW", "file write: adding files and subfolders", "1/0"},
      {"0x40", "delete what it holds", "1/1"},
      {"SD", "delete the folder itself", "1/1"},
      {"WD", "change the access list", "1/1"},
      {"WO", "take ownership", "1/1"},
      {"GA", "generic all", "1/1"},
      {"FA", "full control", "1/1"},
      {"0x1301bf", "modify", "1/1"},
      {"FR", "read", "0/0"},
      {"0x1200a9", "read and execute", "0/0"},
      {"GRGX", "generic read and execute", "0/0"},
      {"0x100", "write attributes", "0/0"},
  };
  const struct {
    const char* sid;
    const char* note;
    bool trusted;
  } trustees[] = {
      {OTHER_USER, "another user", false},
      {"BU", "Users", false},
      {"AU", "Authenticated Users", false},
      {"WD", "Everyone", false},
      {"S-1-15-2-1", "all application packages", false},
      {"SY", "SYSTEM", true},
      {"BA", "Administrators", true},
      {TRUSTED_INSTALLER, "TrustedInstaller", true},
      {SELF_USER, "the run's own user", true},
  };
  for (const auto& trustee : trustees) {
    for (const auto& right : rights) {
      const std::string sddl = withOwner(
          "SY", "(A;OICI;FA;;;BA)(A;;" + std::string(right.right) + ";;;" + trustee.sid + ")");
      SCOPED_TRACE(std::string(trustee.note) + " may " + right.note + ": " + sddl);
      EXPECT_EQ(trustee.trusted ? "0/0" : right.open, decided(sddl, SELF_USER));
    }
  }
}

// Folders as Windows and setups leave them.
TEST(FolderTrust, FoldersAsTheyAreFoundOnAMachine) {
  const struct {
    const char* note;
    std::string sddl;
    const char* open;  // under CHANGE_ANY / CHANGE_EXISTING
  } rows[] = {
      {"the root of a system drive: users may add a folder, never change one that is there",
       SYSTEM_DRIVE_ROOT, "1/0"},
      {"Program Files",
       withOwner(TRUSTED_INSTALLER,
                 std::string("(A;;FA;;;") + TRUSTED_INSTALLER + ")(A;CIIO;GA;;;" +
                     TRUSTED_INSTALLER +
                     ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                     "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
                     "(A;;0x1200a9;;;S-1-15-2-1)(A;OICIIO;GXGR;;;S-1-15-2-1)"),
       "0/0"},
      {"ProgramData: users may add, the creator owner gets the rest",
       withOwner("SY",
                 "P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
                 "(A;CI;0x100116;;;BU)"),
       "1/0"},
      {"ProgramData\\Maker made by a user's setup",
       withOwner(OTHER_USER, std::string("(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;") +
                                 OTHER_USER + ")(A;OICIID;0x1200a9;;;BU)(A;CIID;0x100116;;;BU)"),
       "1/1"},
      {"ProgramData\\Maker made by an elevated setup: an administrator owns it",
       withOwner("BA",
                 "(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
                 "(A;CIID;0x100116;;;BU)"),
       "1/0"},
      {"the run's own profile folder",
       withOwner(SELF_USER,
                 std::string("(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + SELF_USER + ")"),
       "0/0"},
      {"another user's profile folder",
       withOwner(OTHER_USER,
                 std::string("(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + OTHER_USER + ")"),
       "1/1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.note) + ": " + row.sddl);
    EXPECT_EQ(row.open, decided(row.sddl, SELF_USER));
  }
}

// The process's own user as SDDL, from its token.
std::string processUser() {
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  union {
    TOKEN_USER user;
    BYTE bytes[128];
  } self;
  DWORD size = 0;
  char* text = NULL;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, &self, sizeof self, &size) &&
      ConvertSidToStringSidA(self.user.User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// The folder open at `path` for reading its security, as the program holds the folders on a
// way; closed when the scope ends.
struct OpenFolder {
  HANDLE handle;
  explicit OpenFolder(const std::string& path)
      : handle(CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL)) {
    EXPECT_NE(INVALID_HANDLE_VALUE, handle) << path;
  }
  ~OpenFolder() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Through the reader: what it gives for each real folder decides, one it cannot read counts
// as open, and the run's own user is the process's.
TEST(FolderTrust, TheReaderGivesEachFolderItsDescriptor) {
  const std::string self = processUser();
  ASSERT_FALSE(self.empty());
  TempFolder folder;
  const struct {
    const char* name;
    std::string sddl;  // "": the reader gives nothing
    int openAny;
    int openExisting;
  } rows[] = {
      {"administrators only", ADMINISTRATORS_ONLY, 0, 0},
      {"unreadable", "", 1, 1},
      {"owned by another user", ownedByOtherUser(), 1, 1},
      {"owned by the process's user", "O:" + self + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + self + ")",
       0, 0},
      {"users may add", withOwner("BA", TRUSTED_LIST + "(A;;0x2;;;BU)"), 1, 0},
  };
  FolderSecurityScope security(ADMINISTRATORS_ONLY);
  for (const auto& row : rows) {
    ASSERT_TRUE(CreateDirectoryA(folder.file(row.name).c_str(), NULL));
    security.give(folder.file(row.name), row.sddl);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenFolder open(folder.file(row.name));
    EXPECT_EQ(row.openAny, othersCanChangeFolder(open.handle, CHANGE_ANY));
    EXPECT_EQ(row.openExisting, othersCanChangeFolder(open.handle, CHANGE_EXISTING));
  }
}

}  // namespace
