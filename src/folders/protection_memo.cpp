#include "protection_memo.h"

#include "../base/bounded_text.h"
#include "../base/memory.h"
#include "../base/path_helpers.h"
#include "protected_folders.h"

// A slot of the open-addressed table. Offset 0 marks an empty slot: the texts begin at 1.
struct ProtectionMemoSlot {
  uint32_t hash;
  uint32_t text;
  uint32_t answer;
};

namespace {

// The first room: a small product's folders without growing. The table doubles when it is
// three quarters full and the texts double when they are full, so a product of any size
// keeps every answer; only a heap that refuses to grow them makes the memo forget.
enum : uint32_t {
  FIRST_SLOTS = 256,  // a power of two
  FIRST_TEXT_BYTES = 16 * 1024,
};

uint32_t foldedHash(const char* path) {
  uint32_t hash = 2166136261u;
  for (; *path; ++path) hash = (hash ^ static_cast<unsigned char>(foldAscii(*path))) * 16777619u;
  return hash;
}

// `kept` is folded already.
bool sameFolded(const char* kept, const char* path) {
  for (; *path; ++kept, ++path) {
    if (*kept != foldAscii(*path)) return false;
  }
  return *kept == '\0';
}

// The slot of `slots` (`room` of them) that holds `path`, or the empty slot where it
// belongs. The table is never more than three quarters full, so the probe always ends.
ProtectionMemoSlot* slotIn(ProtectionMemoSlot* slots, uint32_t room, const char* texts,
                           const char* path, uint32_t hash) {
  for (uint32_t i = hash;; ++i) {
    ProtectionMemoSlot* slot = &slots[i & (room - 1)];
    if (slot->text == 0) return slot;
    if (path && slot->hash == hash && sameFolded(texts + slot->text, path)) return slot;
  }
}

ProtectionMemoSlot* slotFor(const ProtectionMemo* memo, const char* path, uint32_t hash) {
  return slotIn(memo->slots, memo->slotRoom, memo->texts, path, hash);
}

void forgetAll(ProtectionMemo* memo) {
  for (uint32_t i = 0; i < memo->slotRoom; ++i) memo->slots[i].text = 0;
  memo->slotsUsed = 0;
  memo->textsUsed = 1;
}

// Room for one more slot: the table doubled when it would pass three quarters full.
int roomForSlot(ProtectionMemo* memo) {
  if (memo->slotsUsed + 1 <= memo->slotRoom / 4 * 3) return 1;
  const uint32_t room = memo->slotRoom ? memo->slotRoom * 2 : FIRST_SLOTS;
  if (room < memo->slotRoom || room > 0xFFFFFFFFu / sizeof(ProtectionMemoSlot)) return 0;
  ProtectionMemoSlot* slots = NULL;
  if (!allocateWorkBlock(room * sizeof(ProtectionMemoSlot), &slots)) return 0;
  for (uint32_t i = 0; i < memo->slotRoom; ++i) {
    const ProtectionMemoSlot& old = memo->slots[i];
    if (old.text != 0) *slotIn(slots, room, NULL, NULL, old.hash) = old;
  }
  releaseBlock(&memo->slots);
  memo->slots = slots;
  memo->slotRoom = room;
  return 1;
}

// Room for `size` more bytes of text: the texts doubled until they fit.
int roomForText(ProtectionMemo* memo, uint32_t size) {
  if (memo->textsUsed + size <= memo->textRoom) return 1;
  uint32_t room = memo->textRoom ? memo->textRoom : FIRST_TEXT_BYTES;
  while (room < memo->textsUsed + size) {
    if (room > 0x7FFFFFFFu) return 0;
    room *= 2;
  }
  const int grown =
      memo->texts ? resizeBlock(room, &memo->texts) : allocateWorkBlock(room, &memo->texts);
  if (grown) memo->textRoom = room;
  return grown;
}

// Room for a path of `size` bytes; a memo whose memory cannot grow forgets everything
// and uses what it has. 0 when even that cannot hold it.
int roomFor(ProtectionMemo* memo, uint32_t size) {
  if (roomForSlot(memo) && roomForText(memo, size)) return 1;
  if (!memo->slots || memo->textRoom < size + 1) return 0;
  forgetAll(memo);
  return 1;
}

void remember(ProtectionMemo* memo, const char* path, int answer) {
  const uint32_t size = static_cast<uint32_t>(textLength(path)) + 1;
  const uint32_t hash = foldedHash(path);
  ProtectionMemoSlot* slot = memo->slots ? slotFor(memo, path, hash) : NULL;
  if (!slot || slot->text == 0) {
    if (!roomFor(memo, size)) return;
    slot = slotFor(memo, path, hash);
    char* text = memo->texts + memo->textsUsed;
    for (uint32_t i = 0; i < size; ++i) text[i] = foldAscii(path[i]);
    slot->hash = hash;
    slot->text = memo->textsUsed;
    memo->textsUsed += size;
    ++memo->slotsUsed;
  }
  slot->answer = static_cast<uint32_t>(answer);
}

}  // namespace

ProtectionMemo::ProtectionMemo()
    : slots(NULL), texts(NULL), slotRoom(0), slotsUsed(0), textRoom(0), textsUsed(1) {}

ProtectionMemo::~ProtectionMemo() {
  releaseBlock(&slots);
  releaseBlock(&texts);
}

int recallProtection(const ProtectionMemo* memo, const char* path) {
  if (!memo->slots) return -1;
  const ProtectionMemoSlot* slot = slotFor(memo, path, foldedHash(path));
  return slot->text == 0 ? -1 : static_cast<int>(slot->answer);
}

void rememberAnswer(ProtectionMemo* memo, const char* path, int answer) {
  remember(memo, path, answer);
}

int testProtectionOnce(ProtectionMemo* memo, char* path, char* matched) {
  const int answer = isProtectedRemovalTarget(path, matched);
  remember(memo, path, answer);
  return answer;
}
