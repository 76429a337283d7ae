// The answers of isProtectedRemovalTarget, kept while a stage runs: a stage that asks about
// the same folders again and again (one climb per file entry) asks the platform once a
// folder.
#ifndef DRAVELIX_FOLDERS_PROTECTION_MEMO_H
#define DRAVELIX_FOLDERS_PROTECTION_MEMO_H

#include <stdint.h>

struct ProtectionMemoSlot;

// A path is kept as its text with the ASCII letters folded, the way paths compare: two
// spellings that differ only in the case of ASCII letters share one answer, any other
// difference asks the platform again. The answer for a relative path depends on the
// current folder, so a memo serves only a stage that does not move it while the memo
// lives. The memory is had at the first answer and grows with the paths, so a stage keeps
// every answer however large the product. When the heap refuses to let it grow the memo
// forgets every answer and starts again, and without any memory it remembers nothing;
// either way every answer is the one the platform gives.
struct ProtectionMemo {
  ProtectionMemo();
  ~ProtectionMemo();
  ProtectionMemo(const ProtectionMemo&) = delete;
  ProtectionMemo& operator=(const ProtectionMemo&) = delete;

  ProtectionMemoSlot* slots;  // null until the first answer, or when it could not be had
  char* texts;                // the folded paths, each ended by its terminator
  uint32_t slotRoom;          // a power of two, or 0
  uint32_t slotsUsed;
  uint32_t textRoom;   // in bytes
  uint32_t textsUsed;  // from 1: offset 0 marks an empty slot
};

// The remembered answer for `path`: 1 protected, 0 not, -1 not asked yet.
int recallProtection(const ProtectionMemo* memo, const char* path);

// isProtectedRemovalTarget(path, matched), kept in the memo. Returns the answer.
int testProtectionOnce(ProtectionMemo* memo, char* path, char* matched = NULL);

// Keeps `answer` (0 or more) for `path` without asking the platform: a stage keeps other
// answers about its folders in a memo of the same kind (which folders its climbs have
// passed), and recallProtection gives them back. Forgetting costs only a question asked
// again, as for the protection answers.
void rememberAnswer(ProtectionMemo* memo, const char* path, int answer);

#endif
