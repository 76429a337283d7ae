#include "kept_folders.h"

#include "memory.h"

namespace {

// A kept folder: its handle (NULL in a free slot), what the handle said of it, and where
// its path and name lie in the texts.
struct KeptSlot {
  HANDLE handle;
  DWORD attributes;
  FolderIdentity identity;
  int volumeKnown;
  uint32_t hash;
  DWORD pathAt;  // in characters
  DWORD pathLength;
  DWORD nameAt;
  ULONG nameBytes;  // NAME_UNREAD where the name is not known
};

// A plain record (the program has no run-time library to destroy a static one at exit).
struct KeptTable {
  KeptSlot* slots;
  uint32_t room;  // a power of two, or 0
  uint32_t count;
  WCHAR* texts;
  DWORD textsUsed;  // in characters
  DWORD textsRoom;
};
KeptTable table;

enum : uint32_t { FIRST_ROOM = 64 };
enum : DWORD { FIRST_TEXTS = 8192 };

// The letter as sameWideLetter compares it: the same for every case of it.
WCHAR foldedLetter(WCHAR c) {
  if (c < 0x80) return c >= L'a' && c <= L'z' ? static_cast<WCHAR>(c - (L'a' - L'A')) : c;
  return static_cast<WCHAR>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(c))));
}

uint32_t hashOf(const WCHAR* path, DWORD length) {
  uint32_t hash = 2166136261u;
  for (DWORD i = 0; i < length; ++i) hash = (hash ^ foldedLetter(path[i])) * 16777619u;
  return hash;
}

uint32_t slotOf(uint32_t hash, uint32_t room) {
  return ((hash * 0x9E3779B9u) >> 7) & (room - 1);
}

int holdsPath(const KeptSlot& slot, uint32_t hash, const WCHAR* path, DWORD length) {
  return slot.hash == hash && slot.pathLength == length &&
         sameWideText(table.texts + slot.pathAt, path, length);
}

void place(KeptSlot* slots, uint32_t room, const KeptSlot& kept) {
  uint32_t at = slotOf(kept.hash, room);
  while (slots[at].handle) at = (at + 1) & (room - 1);
  slots[at] = kept;
}

// Room for one more slot: the table doubled when it is half full. 0 when it cannot grow.
int roomForSlot() {
  if ((table.count + 1) * 2 <= table.room) return 1;
  const uint32_t room = table.room ? table.room * 2 : FIRST_ROOM;
  if (room < table.room || room > 0xFFFFFFFFu / sizeof(KeptSlot)) return 0;
  KeptSlot* slots = NULL;
  if (!allocateZeroedBlock(room * sizeof(KeptSlot), &slots)) return 0;
  for (uint32_t i = 0; i < table.room; ++i) {
    if (table.slots[i].handle) place(slots, room, table.slots[i]);
  }
  releaseBlock(&table.slots);
  table.slots = slots;
  table.room = room;
  return 1;
}

// Room for `more` characters of text. 0 when the texts cannot grow.
int roomForText(DWORD more) {
  if (more <= table.textsRoom - table.textsUsed) return 1;
  DWORD room = table.textsRoom ? table.textsRoom : FIRST_TEXTS;
  while (room - table.textsUsed < more) {
    if (room > 0x7FFFFFFFu / sizeof(WCHAR)) return 0;
    room *= 2;
  }
  const int grown = table.texts ? resizeBlock(room * sizeof(WCHAR), &table.texts)
                                : allocateBlock(room * sizeof(WCHAR), &table.texts);
  if (grown) table.textsRoom = room;
  return grown;
}

void closeSlot(KeptSlot* slot) {
  CloseHandle(slot->handle);
  slot->handle = NULL;
  --table.count;
}

DWORD addText(const WCHAR* text, DWORD length) {
  const DWORD at = table.textsUsed;
  for (DWORD i = 0; i < length; ++i) table.texts[at + i] = text[i];
  table.textsUsed += length;
  return at;
}

}  // namespace

int findKeptFolder(const WCHAR* path, DWORD length, HeldItem* folder, NameView* name) {
  if (table.count == 0) return 0;
  const uint32_t hash = hashOf(path, length);
  for (uint32_t at = slotOf(hash, table.room); table.slots[at].handle;
       at = (at + 1) & (table.room - 1)) {
    const KeptSlot& slot = table.slots[at];
    if (!holdsPath(slot, hash, path, length)) continue;
    folder->handle = slot.handle;
    folder->attributes = slot.attributes;
    folder->identity = slot.identity;
    folder->volumeKnown = slot.volumeKnown;
    name->text = slot.nameBytes == NAME_UNREAD ? NULL : table.texts + slot.nameAt;
    name->bytes = slot.nameBytes;
    return 1;
  }
  return 0;
}

void keepFolder(const WCHAR* path, DWORD length, HeldItem* folder, const NameView& name) {
  const DWORD nameLength = name.bytes == NAME_UNREAD ? 0 : name.bytes / sizeof(WCHAR);
  if (!roomForSlot() || !roomForText(length + nameLength)) {
    folder->close();
    return;
  }
  KeptSlot kept;
  kept.handle = folder->handle;
  kept.attributes = folder->attributes;
  kept.identity = folder->identity;
  kept.volumeKnown = folder->volumeKnown;
  kept.hash = hashOf(path, length);
  kept.pathLength = length;
  kept.pathAt = addText(path, length);
  kept.nameBytes = name.bytes;
  kept.nameAt = addText(name.text, nameLength);
  place(table.slots, table.room, kept);
  ++table.count;
  folder->handle = NULL;
}

void closeKeptFolders() {
  for (uint32_t i = 0; table.count && i < table.room; ++i) {
    if (table.slots[i].handle) closeSlot(&table.slots[i]);
  }
  table.textsUsed = 0;
}

namespace {

// Places the slots that are left again, so that no freed slot ends a search early; every
// kept folder is closed when there is no room for that.
void placeAgain() {
  if (table.count == 0) {
    table.textsUsed = 0;
    return;
  }
  KeptSlot* slots = NULL;
  if (!allocateZeroedBlock(table.room * sizeof(KeptSlot), &slots)) {
    closeKeptFolders();
    return;
  }
  for (uint32_t i = 0; i < table.room; ++i) {
    if (table.slots[i].handle) place(slots, table.room, table.slots[i]);
  }
  releaseBlock(&table.slots);
  table.slots = slots;
}

}  // namespace

void closeKeptFoldersOf(const FolderIdentity& identity) {
  int closed = 0;
  for (uint32_t i = 0; table.count && i < table.room; ++i) {
    KeptSlot& slot = table.slots[i];
    if (!slot.handle || slot.identity.indexHigh != identity.indexHigh ||
        slot.identity.indexLow != identity.indexLow)
      continue;
    closeSlot(&slot);
    closed = 1;
  }
  if (closed) placeAgain();
}

void closeKeptFoldersWithin(const WCHAR* folder) {
  DWORD length = 0;
  while (folder[length]) ++length;
  while (length > 0 && folder[length - 1] == L'\\') --length;
  int closed = 0;
  for (uint32_t i = 0; table.count && i < table.room; ++i) {
    KeptSlot& slot = table.slots[i];
    const WCHAR* path = table.texts + slot.pathAt;
    if (!slot.handle || slot.pathLength <= length || path[length] != L'\\' ||
        !sameWideText(path, folder, length))
      continue;
    closeSlot(&slot);
    closed = 1;
  }
  if (closed) placeAgain();
}

void releaseKeptFolders() {
  closeKeptFolders();
  releaseBlock(&table.slots);
  releaseBlock(&table.texts);
  table.room = 0;
  table.textsRoom = 0;
}
