// The safety net of every removal stage: folders that are never removed or entered.
#ifndef DRAVELIX_FOLDERS_PROTECTED_FOLDERS_H
#define DRAVELIX_FOLDERS_PROTECTED_FOLDERS_H

#include "folder_identity.h"

// Returns 1 when `path` must not be removed: a path shorter than 4 bytes (drive roots),
// the Windows and System folders, the user's and (on NT) the all-users shell folders,
// the Quick Launch folders, the all-users application data and documents, the Program
// Files and Common Files folders the registry names (in its 64-bit view too), every
// folder a macro of the data can name but the product's own and the temporary folder
// (the user's documents, local application data and profile among them), the folder
// that holds the profiles, and on 64-bit Windows SysWOW64 and Sysnative. Returns 0
// otherwise. Only whole paths count, compared with ASCII letters folded and nothing
// normalised: the text test, for paths that name no folder that exists.
// `path` may lose its trailing backslash during the call; it has it back on return.
//
// Each test below names, for the log, the protected folder it matched in `matched`
// (PATH_BUFFER_SIZE bytes, when not null), as the platform names it, or a few words where
// no one folder is meant ("a drive root", "a path that cannot be resolved").
int isProtectedFolder(char* path, char* matched = NULL);

// Returns 1 when the folder that has this identity is a protected folder (or the root of
// a fixed drive): compared with the identities of the protected folders that exist.
int isProtectedIdentity(const FolderIdentity& identity, char* matched = NULL);

// Returns 1 when the folder `path` reaches, whose index (readFolderIndex) the caller has,
// is a protected folder by its identity. Only a folder whose index is a protected folder's
// costs the read of its whole identity.
int isProtectedByIdentity(const char* path, const FolderIdentity& index, char* matched = NULL);

// Returns 1 when `path` or the folder the platform takes it for is protected: the stages
// ask this before they remove a folder the data names, which may be written otherwise
// than the platform writes it ("." and ".." components, forward slashes, a doubled
// backslash, a trailing dot or blank, a short name, "\\?\" and "\\.\" forms, a share,
// a subst drive, a link). A folder that exists is judged by its identity as well as by
// its text. A path the platform cannot resolve within 259 characters counts as protected:
// it cannot be tested.
int isProtectedRemovalTarget(char* path, char* matched = NULL);

// While one of these lives, isProtectedFolder and isProtectedIdentity compare with the
// protected folders the platform named when the first one was made, and with their
// identities, instead of asking the platform again for every path: a stage that tests
// many folders makes one. The folders are the same ones a
// test without it would ask for, so every answer is the same, as long as nothing moves
// the platform's folders meanwhile (the stages never remove a protected folder). The
// kept folders take a heap block while a snapshot lives; when it cannot be had, every test
// asks the platform, as without a snapshot, and the answers are the same.
struct ProtectedFolderSnapshot {
  ProtectedFolderSnapshot();
  ~ProtectedFolderSnapshot();
  ProtectedFolderSnapshot(const ProtectedFolderSnapshot&) = delete;
  ProtectedFolderSnapshot& operator=(const ProtectedFolderSnapshot&) = delete;
};

#endif
