// Which file or folder a path or a handle reaches, whatever way it is written.
#ifndef DRAVELIX_BASE_FILE_IDENTITY_H
#define DRAVELIX_BASE_FILE_IDENTITY_H

#include <windows.h>

// The volume an item lies on and its index there: equal for every path that reaches the
// same item (a short name, a "\\?\" or "\\.\" form, a share of the same drive, a subst
// drive, a link that points at it). An index alone says nothing: each volume has its own.
struct FolderIdentity {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
};

inline int sameIdentity(const FolderIdentity& a, const FolderIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

#endif
