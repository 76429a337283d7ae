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

// Room for the folders of a large product (a few thousand), in about 120 KB.
enum : uint32_t {
  SLOT_COUNT = 2048,  // a power of two
  MOST_SLOTS_USED = SLOT_COUNT / 4 * 3,
  TEXT_BYTES = 96 * 1024,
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

// The slot that holds `path`, or the empty slot where it belongs. The table is never
// more than three quarters full, so the probe always ends.
ProtectionMemoSlot* slotFor(const ProtectionMemo* memo, const char* path, uint32_t hash) {
  for (uint32_t i = hash;; ++i) {
    ProtectionMemoSlot* slot = &memo->slots[i & (SLOT_COUNT - 1)];
    if (slot->text == 0) return slot;
    if (slot->hash == hash && sameFolded(memo->texts + slot->text, path)) return slot;
  }
}

void forgetAll(ProtectionMemo* memo) {
  for (uint32_t i = 0; i < SLOT_COUNT; ++i) memo->slots[i].text = 0;
  memo->slotsUsed = 0;
  memo->textsUsed = 1;
}

void remember(ProtectionMemo* memo, const char* path, int answer) {
  if (!memo->slots) return;
  const uint32_t size = static_cast<uint32_t>(textLength(path)) + 1;
  if (size > TEXT_BYTES - 1) return;
  if (memo->slotsUsed == MOST_SLOTS_USED || memo->textsUsed + size > TEXT_BYTES) forgetAll(memo);
  const uint32_t hash = foldedHash(path);
  ProtectionMemoSlot* slot = slotFor(memo, path, hash);
  if (slot->text == 0) {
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

ProtectionMemo::ProtectionMemo() : slots(NULL), texts(NULL), slotsUsed(0), textsUsed(1) {
  char* block = NULL;
  if (!allocateWorkBlock(SLOT_COUNT * sizeof(ProtectionMemoSlot) + TEXT_BYTES, &block)) return;
  slots = reinterpret_cast<ProtectionMemoSlot*>(block);
  texts = block + SLOT_COUNT * sizeof(ProtectionMemoSlot);
}

ProtectionMemo::~ProtectionMemo() {
  releaseBlock(&slots);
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
