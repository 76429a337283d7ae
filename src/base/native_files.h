// The system's own file calls (documented as the Zw calls of the driver kit), as the
// removal by handle uses them: an item opened or made relative to a held folder, what its
// handle says of it, a folder's listing, and deletion by disposition. Looked up at run
// time, so that the program still starts where they are missing (before NT).
#ifndef DRAVELIX_BASE_NATIVE_FILES_H
#define DRAVELIX_BASE_NATIVE_FILES_H

#include <windows.h>

#include "held_items.h"

enum : ULONG {
  CREATE_OPEN = 1,
  CREATE_NEW_ONLY = 2,  // FILE_CREATE: fails when the name exists
  CREATE_OPEN_IF = 3,
  OPTION_DIRECTORY = 0x1,
  OPTION_NON_DIRECTORY = 0x40,
  OPTION_OPEN_LINK_ITSELF = 0x200000,  // FILE_OPEN_REPARSE_POINT
  SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
};

enum : DWORD {
  LISTING_SIZE = 4096,
  // Room for the platform's name of a held item, which can be longer than the path that
  // reached it (through a link); a longer one counts as another name.
  HELD_NAME_SIZE = 2 * MAX_PATH,
};

// FILE_NAME_INFORMATION: the path of a held item on its volume, without the drive.
struct HeldName {
  ULONG bytes;  // NAME_UNREAD where it could not be read or would not fit
  WCHAR text[HELD_NAME_SIZE];
};
enum : ULONG { NAME_UNREAD = 0xFFFFFFFF };

// A held item's name where it is kept, as HeldName holds it.
struct NameView {
  const WCHAR* text;
  ULONG bytes;
};
inline NameView viewOf(const HeldName& name) {
  const NameView view = {name.text, name.bytes};
  return view;
}

// Opens `name` (`length` characters, not terminated) relative to the held folder `parent`
// (an empty name: the folder again), or makes it as `disposition` says, sharing what
// `share` says; reading attributes and waiting on the handle are always asked. The
// thread's WOW64 redirection is off meanwhile. The system's status, 0 when done.
LONG createRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                    ULONG disposition, ULONG share, HANDLE* opened);
// The same for an item that exists, sharing everything.
LONG openRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                  HANDLE* opened);
// The option that asks for a folder (1) or a file (0).
ULONG kindOption(int folder);
// Opens or makes the item as createRelative does and reads what its handle says of it
// (readHeld, with its name where `heldName` is given); 0 when done, or the platform's
// error with nothing held.
DWORD holdRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                   ULONG disposition, ULONG share, HeldItem* item, HeldName* heldName = NULL);
DWORD openHeld(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
               HeldItem* item, HeldName* heldName = NULL);
// Reads the held item's attributes and index, and where `name` is given its name too (one
// query where the platform answers it; a name that cannot be read is NAME_UNREAD); its
// volume is left unknown.
DWORD readHeld(HeldItem* item, HeldName* name = NULL);
// Reads the serial number of the held item's volume, once: under Wine that query costs
// many times the others together, so it is made only where the way does not tell.
DWORD readVolume(HeldItem* item);
// The platform's name of the held item; 0 when it cannot be read or would not fit.
int readHeldName(HANDLE handle, HeldName* name);
// The one entry `name` of the held folder, listed through a handle of its own (a listing
// keeps the pattern of its first query), in `block` (LISTING_SIZE bytes). 0 when it is not
// listed.
int listOne(HANDLE folder, const WCHAR* name, DWORD length, ListedEntry* entry, char* block);

#endif
