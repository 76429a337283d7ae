// The safety net of every removal stage: folders that are never removed or entered.
#ifndef DRAVELIX_FOLDERS_PROTECTED_FOLDERS_H
#define DRAVELIX_FOLDERS_PROTECTED_FOLDERS_H

// Returns 1 when `path` must not be removed: a path shorter than 4 bytes (drive roots),
// the Windows and System folders, the user's and (on NT) the all-users shell folders,
// the Quick Launch folders, the all-users application data and documents, and the
// Program Files and Common Files folders the registry names. Returns 0 otherwise.
// Only whole paths count, compared with ASCII letters folded and nothing normalised.
// `path` may lose its trailing backslash during the call; it has it back on return.
int isProtectedFolder(char* path);

#endif
