/*
 * Serves small reads from one buffer and refills it from the file when it runs out. The position
 * is bufferStart plus cursor, and the file pointer belongs behind the buffered bytes;
 * filePointerKnown tells whether it stands there. startStream must come first, since the other
 * functions trust these fields.
 */
#include "stream_reader.h"

#include <string.h>

void startStream(StreamReader* reader, HANDLE file, uint8_t* buffer) {
  reader->file = file;
  reader->buffer = buffer;
  reader->bufferStart = 0;
  reader->bufferLength = 0;
  reader->cursor = 0;
  reader->limit = STREAM_POSITION_LIMIT;
  reader->filePointerKnown = 0;
}

uint32_t streamPosition(const StreamReader* reader) {
  return reader->bufferStart + reader->cursor;
}

void streamLimit(StreamReader* reader, uint32_t end) {
  reader->limit = end < STREAM_POSITION_LIMIT ? end : STREAM_POSITION_LIMIT;
}

int streamSeek(StreamReader* reader, uint32_t position) {
  if (position >= STREAM_POSITION_LIMIT) return 0;
  // The position just behind the last byte counts as buffered: with bufferStart 1000 and
  // bufferLength 200, 1000 to 1200 only move the cursor, and the file pointer stays valid.
  if (position >= reader->bufferStart && position - reader->bufferStart <= reader->bufferLength) {
    reader->cursor = position - reader->bufferStart;
    return 1;
  }
  reader->bufferStart = position;
  reader->bufferLength = 0;
  reader->cursor = 0;
  reader->filePointerKnown = 0;
  return 1;
}

namespace {

// Puts the file pointer behind the buffered bytes, where the next ReadFile must start.
int placeFilePointer(StreamReader* reader) {
  if (reader->filePointerKnown) return 1;
  DWORD target = reader->bufferStart + reader->bufferLength;
  SetLastError(NO_ERROR);
  DWORD got = SetFilePointer(reader->file, static_cast<LONG>(target), NULL, FILE_BEGIN);
  if (got != target) return 0;
  reader->filePointerKnown = 1;
  return 1;
}

// Reads count bytes from the file, behind the buffered ones, into destination.
int readFromFile(StreamReader* reader, void* destination, uint32_t count, DWORD* got) {
  *got = 0;
  if (!placeFilePointer(reader)) return 0;
  if (!ReadFile(reader->file, destination, count, got, NULL)) {
    // After a failed read the pointer's place is uncertain, so the next read sets it again.
    reader->filePointerKnown = 0;
    return 0;
  }
  return 1;
}

}  // namespace

int streamRead(StreamReader* reader, void* destination, uint32_t count) {
  uint32_t position = streamPosition(reader);
  // The limit may lie before the position, so that is tested first; subtracting then cannot wrap,
  // nor can a huge count.
  if (position > reader->limit || count > reader->limit - position) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t available = reader->bufferLength - reader->cursor;
  if (count <= available) {
    memcpy(out, reader->buffer + reader->cursor, count);
    reader->cursor += count;
    return 1;
  }
  memcpy(out, reader->buffer + reader->cursor, available);
  out += available;
  uint32_t rest = count - available;
  // The buffer is used up: it starts again behind its last byte.
  reader->bufferStart += reader->bufferLength;
  reader->bufferLength = 0;
  reader->cursor = 0;
  DWORD got = 0;
  // With 100 bytes buffered and count 40000, the remaining 39900 skip the buffer, which stays
  // empty behind them.
  if (rest >= STREAM_BUFFER_SIZE) {
    // A large body goes straight to its destination.
    int ok = readFromFile(reader, out, rest, &got);
    reader->bufferStart += got;
    return ok && got == rest;
  }
  if (!readFromFile(reader, reader->buffer, STREAM_BUFFER_SIZE, &got)) return 0;
  reader->bufferLength = got;
  // At the file's end the bytes that came are consumed, but not copied out.
  if (got < rest) {
    reader->cursor = got;
    return 0;
  }
  memcpy(out, reader->buffer, rest);
  reader->cursor = rest;
  return 1;
}
