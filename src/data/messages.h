// The message table: every text the program shows comes from the data.
#ifndef DRAVELIX_DATA_MESSAGES_H
#define DRAVELIX_DATA_MESSAGES_H

#include <stddef.h>
#include <stdint.h>

enum { MESSAGE_BUFFER_SIZE = 1024 };

// The text of an index, or the empty text when there is no table or no such index.
const char* getMessage(int32_t index);

// Fills output (MESSAGE_BUFFER_SIZE bytes) with the text of index, its "%s" replaced by
// argument (see formatText).
void formatMessage(char* output, int32_t index, const char* argument);

// Data texts are never used as a printf format. When the text holds "%s", the first
// "%s" becomes argument and "%%" becomes "%"; every other "%" sequence is copied as it
// stands. Without "%s" the text is copied unchanged. The output (size bytes) is always
// ended; what does not fit is cut. Returns the length written.
size_t formatText(char* output, size_t size, const char* text, const char* argument);

#endif
