#include "folder_trust.h"

#include <aclapi.h>

#include "handle_guards.h"
#include "system_entry.h"

namespace {

// The rights that change a folder's entries (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY,
// FILE_DELETE_CHILD), the folder itself (DELETE), who may do so (WRITE_DAC, WRITE_OWNER),
// and the generic rights that hold them.
const DWORD ADDING = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;
const DWORD CHANGING = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// S-1-5-18 (SYSTEM), S-1-5-32-544 (Administrators) and S-1-5-80-956008885-3418522649-
// 1831038044-1853292631-2271478464 (TrustedInstaller), as the platform lays SIDs out.
const BYTE SYSTEM_SID[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const BYTE ADMINISTRATORS_SID[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
const BYTE TRUSTED_INSTALLER_SID[] = {
    0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x50, 0x00, 0x00, 0x00, 0xB5, 0x89, 0xFB, 0x38,
    0x19, 0x84, 0xC2, 0xCB, 0x5C, 0x6C, 0x23, 0x6D, 0x57, 0x00, 0x77, 0x6E, 0xC0, 0x02, 0x64, 0x87};

int isTrusted(PSID sid, PSID self) {
  if (!sid || !IsValidSid(sid)) return 0;
  return EqualSid(sid, const_cast<BYTE*>(SYSTEM_SID)) ||
         EqualSid(sid, const_cast<BYTE*>(ADMINISTRATORS_SID)) ||
         EqualSid(sid, const_cast<BYTE*>(TRUSTED_INSTALLER_SID)) || (self && EqualSid(sid, self));
}

// 1 when the entry of an access list allows someone untrusted a right in `rights` on the
// folder itself. An allowing entry of a kind whose SID is not read here counts as one.
int entryOpens(const ACE_HEADER* header, PSID self, DWORD rights) {
  if (header->AceFlags & INHERIT_ONLY_ACE) return 0;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE: {
      const ACCESS_ALLOWED_ACE* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      return (entry->Mask & rights) != 0 && !isTrusted(const_cast<DWORD*>(&entry->SidStart), self);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return 1;
    default:
      return 0;
  }
}

int listOpens(PACL list, PSID self, DWORD rights) {
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = NULL;
    if (!GetAce(list, i, &entry)) return 1;
    if (entryOpens(static_cast<const ACE_HEADER*>(entry), self, rights)) return 1;
  }
  return 0;
}

// The run's own user, read once; null when the token cannot say.
PSID selfSid() {
  static union {
    TOKEN_USER user;
    BYTE bytes[128];
  } self;
  static int read = -1;
  if (read < 0) {
    FileHandle token(NULL);
    DWORD size = 0;
    read = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle) &&
           GetTokenInformation(token.handle, TokenUser, &self, sizeof self, &size);
  }
  return read ? self.user.User.Sid : NULL;
}

typedef DWORD(WINAPI* GetSecurityInfoProc)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                           PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);

// The platform's own reader. Looked up at run time: not every system has it.
PSECURITY_DESCRIPTOR readSecurity(HANDLE folder) {
  GetSecurityInfoProc read =
      reinterpret_cast<GetSecurityInfoProc>(systemEntry("advapi32.dll", "GetSecurityInfo"));
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!read || read(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    NULL, NULL, NULL, NULL, &descriptor) != ERROR_SUCCESS) {
    return NULL;
  }
  return descriptor;
}

}  // namespace

FolderSecurityReader folderSecurityReader = readSecurity;

int descriptorLetsOthersChange(PSECURITY_DESCRIPTOR descriptor, PSID self, FolderChange change) {
  if (!descriptor || !IsValidSecurityDescriptor(descriptor)) return 1;
  PSID owner = NULL;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !isTrusted(owner, self))
    return 1;
  BOOL present = FALSE;
  PACL list = NULL;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) return 1;
  if (!present || !list) return 1;  // no access list: everyone may do anything
  return listOpens(list, self, change == CHANGE_ANY ? CHANGING | ADDING : CHANGING);
}

int othersCanChangeFolder(HANDLE folder, FolderChange change) {
  PSECURITY_DESCRIPTOR descriptor = folderSecurityReader(folder);
  const int open = descriptorLetsOthersChange(descriptor, selfSid(), change);
  if (descriptor) LocalFree(descriptor);
  return open;
}

int processIsElevated() {
  FileHandle token(NULL);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle) &&
         GetTokenInformation(token.handle, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}
