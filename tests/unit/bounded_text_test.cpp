// The bounded text helpers on buffers with canary bytes on both sides: what each call
// gives back, what the destination holds afterwards, and that no byte outside it changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_text.h"

namespace {

// Picks the helper a row calls; only the part form also passes the row's count.
enum Operation { COPY, APPEND, APPEND_PART };

struct Row {
  const char* note;
  Operation operation;
  const char* before;  // the destination's bytes before the call
  bool terminated;     // `before` is followed by its terminator; else it fills the buffer
  size_t size;
  const char* source;
  size_t count;  // for APPEND_PART
  int result;
  const char* expected;  // the text afterwards; null: no byte of the buffer changes
};

// Guard bytes on each side of the destination. A write that strays up to 16 bytes past either end
// changes one of them, as long as it doesn't happen to write the canary value, which no row's text
// contains.
const size_t CANARY_SIZE = 16;
const char CANARY = '\xA5';

// Hands the row's size to the helper as the destination's full size, terminator included. The -1
// at the end matches no row, since the rows expect 0 or 1.
int call(const Row& row, char* destination) {
  switch (row.operation) {
    case COPY:
      return copyText(destination, row.size, row.source);
    case APPEND:
      return appendText(destination, row.size, row.source);
    case APPEND_PART:
      return appendTextPart(destination, row.size, row.source, row.count);
  }
  return -1;
}

TEST(BoundedText, CopiesAndAppendsWithinTheBufferAndSaysWhenItCut) {
  const Row rows[] = {
      {"copy with room to spare", COPY, "old", true, 8, "abc", 0, 1, "abc"},
      {"copy that fills the buffer exactly", COPY, "", true, 4, "abc", 0, 1, "abc"},
      {"copy one too long: cut and ended", COPY, "", true, 3, "abc", 0, 0, "ab"},
      {"copy of nothing", COPY, "old", true, 4, "", 0, 1, ""},
      {"copy into one byte: only the terminator", COPY, "", true, 1, "a", 0, 0, ""},
      {"copy over an unterminated buffer", COPY, "wxyz", false, 4, "ab", 0, 1, "ab"},
      {"copy into no buffer writes nothing", COPY, "", false, 0, "abc", 0, 0, nullptr},
      {"append behind the text", APPEND, "ab", true, 8, "cd", 0, 1, "abcd"},
      {"append that fills the buffer exactly", APPEND, "ab", true, 5, "cd", 0, 1, "abcd"},
      {"append one too long: cut and ended", APPEND, "ab", true, 4, "cd", 0, 0, "abc"},
      {"append to a full buffer", APPEND, "abc", true, 4, "d", 0, 0, "abc"},
      {"append of nothing to a full buffer", APPEND, "abc", true, 4, "", 0, 1, "abc"},
      {"append to an unterminated buffer: ended inside it, nothing appended", APPEND, "abcd", false,
       4, "x", 0, 0, "abc"},
      {"append to an unterminated buffer of one byte", APPEND, "a", false, 1, "x", 0, 0, ""},
      {"append to no buffer writes nothing", APPEND, "", false, 0, "x", 0, 0, nullptr},
      {"part: the first bytes of the source", APPEND_PART, "ab", true, 8, "cdef", 2, 1, "abcd"},
      {"part: stops at the source's terminator", APPEND_PART, "ab", true, 8, "cd", 10, 1, "abcd"},
      {"part of none", APPEND_PART, "ab", true, 8, "cd", 0, 1, "ab"},
      {"part cut by the buffer", APPEND_PART, "ab", true, 4, "cdef", 3, 0, "abc"},
      {"part to an unterminated buffer", APPEND_PART, "abcd", false, 4, "x", 1, 0, "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // One block holds guard, buffer and guard. With size 0 the guards touch and the destination is
    // the first byte of the second one, so even a single byte written there is caught.
    std::vector<char> area(CANARY_SIZE + row.size + CANARY_SIZE, CANARY);
    char* destination = area.data() + CANARY_SIZE;
    const size_t before = strlen(row.before);
    // A terminated text needs room for its zero: "abc" needs a size of at least 4. An unterminated
    // one must fill the buffer, as "abcd" does at size 4.
    ASSERT_EQ(row.terminated ? before + 1 <= row.size : before == row.size, true) << "bad row";
    // Without the terminator, the byte behind the text is a canary, so the helper finds no zero
    // within the size it was given.
    memcpy(destination, row.before, before + (row.terminated ? 1 : 0));
    // Taken after the destination is filled, so the rows that expect no change compare its bytes
    // too.
    const std::vector<char> original = area;

    EXPECT_EQ(row.result, call(row, destination));

    for (size_t i = 0; i < CANARY_SIZE; ++i) {
      EXPECT_EQ(CANARY, area[i]) << "byte " << i << " before the buffer";
      EXPECT_EQ(CANARY, area[CANARY_SIZE + row.size + i]) << "byte " << i << " after the buffer";
    }
    if (!row.expected) {
      EXPECT_EQ(original, area);
      continue;
    }
    // The search stops at the buffer's size, so a missing terminator fails here instead of the
    // read running on into the guard.
    const char* end = static_cast<const char*>(memchr(destination, '\0', row.size));
    ASSERT_NE(nullptr, end) << "the buffer is not ended inside itself";
    EXPECT_EQ(row.expected, std::string(static_cast<const char*>(destination), end));
  }
}

TEST(BoundedText, LengthCountsUpToTheTerminator) {
  EXPECT_EQ(0u, textLength(""));
  EXPECT_EQ(3u, textLength("abc"));
  // The literal goes on behind its inner zero; the count must stop at 2.
  EXPECT_EQ(2u, textLength("ab\0cd"));
}

}  // namespace
