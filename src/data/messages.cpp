/*
 * Finds texts in the loaded message table and writes them to a caller's buffer with an argument
 * put in; a missing table or index gives an empty text, never null.
 */
#include "messages.h"

#include "../base/run_state.h"

namespace {

const char emptyText[1] = {'\0'};

bool holdsPlaceholder(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') return true;
  }
  return false;
}

}  // namespace

const char* getMessage(int32_t index) {
  if (!runState.messageTable || index < 0) return emptyText;
  // Walks instead of indexing, since only the closing null tells where the table ends.
  for (int32_t i = 0; runState.messageTable[i]; ++i) {
    if (i == index) return runState.messageTable[i];
  }
  return emptyText;
}

size_t formatText(char* output, size_t size, const char* text, const char* argument) {
  if (size == 0) return 0;
  // "%%" becomes "%" only in a text that also holds "%s": "50%% of %s" with "C" gives "50% of C",
  // while "50%%" alone stays unchanged.
  const bool placeholder = holdsPlaceholder(text);
  bool argumentUsed = false;
  size_t n = 0;
  // Keeps a byte for the terminator; longer output is cut.
  const size_t last = size - 1;
  for (const char* p = text; *p && n < last;) {
    if (placeholder && p[0] == '%' && p[1] == '%') {
      output[n++] = '%';
      p += 2;
    } else if (placeholder && !argumentUsed && p[0] == '%' && p[1] == 's') {
      for (const char* a = argument; *a && n < last;) output[n++] = *a++;
      argumentUsed = true;
      p += 2;
    } else {
      output[n++] = *p++;
    }
  }
  output[n] = '\0';
  return n;
}

void formatMessage(char* output, int32_t index, const char* argument) {
  formatText(output, MESSAGE_BUFFER_SIZE, getMessage(index), argument);
}
