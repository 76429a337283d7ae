// Whether a folder is one that only the machine's administrators can change: the test an
// elevated run makes before it follows a link found in a folder, or leaves a path to the
// platform for deletion at the next restart.
#ifndef DRAVELIX_BASE_FOLDER_TRUST_H
#define DRAVELIX_BASE_FOLDER_TRUST_H

#include <windows.h>

// Which rights of a folder count as changing it.
enum FolderChange {
  CHANGE_ANY,       // adding or deleting entries, its access list, its owner, the folder itself
  CHANGE_EXISTING,  // the same without adding entries: no entry that exists can be put aside
};

// 1 when the descriptor lets someone other than SYSTEM, the Administrators, TrustedInstaller
// or the run's own user (`self`, may be null) change the folder: such a one owns it, or an
// entry of its access list that applies to the folder itself allows them a right of
// `change`, or it has no access list at all (everyone may do anything). Denying entries are
// not weighed: a folder that some entry opens is taken as open. An unreadable descriptor
// counts as open too.
int descriptorLetsOthersChange(PSECURITY_DESCRIPTOR descriptor, PSID self, FolderChange change);

// The same for the folder open at `folder` (opened with READ_CONTROL). 1 also when its
// security cannot be read.
int othersCanChangeFolder(HANDLE folder, FolderChange change);

// How a folder's owner and access list are read: GetSecurityInfo by default. Tests put a
// reader of their own in its place, to decide with descriptors as data where the platform
// keeps no access lists. A reader returns a descriptor to be freed with LocalFree, or null.
typedef PSECURITY_DESCRIPTOR (*FolderSecurityReader)(HANDLE folder);
extern FolderSecurityReader folderSecurityReader;

// 1 when the process runs with an elevated token (never before Vista, where users have no
// second, unelevated token).
int processIsElevated();

#endif
