// Buffered reading of the data stream: the loader's view of the program file.
// The same meaning as readExact, filePosition and seekFromStart, but one ReadFile
// serves many fields. Positions are file positions and must stay below 2^31.
#ifndef DRAVELIX_DATA_STREAM_READER_H
#define DRAVELIX_DATA_STREAM_READER_H

#include <windows.h>
#include <stdint.h>

enum : uint32_t {
  STREAM_BUFFER_SIZE = 32768,
  STREAM_POSITION_LIMIT = 0x80000000u,
};

struct StreamReader {
  HANDLE file;
  uint8_t* buffer;        // STREAM_BUFFER_SIZE bytes
  uint32_t bufferStart;   // file position of buffer[0]
  uint32_t bufferLength;  // valid bytes in buffer
  uint32_t cursor;        // read position inside buffer
  uint32_t limit;         // reads may not pass this position (end of the current body)
  int filePointerKnown;   // the file pointer stands at bufferStart + bufferLength
};

// Takes the handle and a buffer of STREAM_BUFFER_SIZE bytes; the reader stands at 0.
void startStream(StreamReader* reader, HANDLE file, uint8_t* buffer);
// 1 when exactly count bytes were read, 0 otherwise (end of file, read error, or the limit).
int streamRead(StreamReader* reader, void* destination, uint32_t count);
uint32_t streamPosition(const StreamReader* reader);
// 1 when the position can be reached, 0 when it lies at or past 2^31.
int streamSeek(StreamReader* reader, uint32_t position);
// Reads past position end fail until the limit is lifted (end = STREAM_POSITION_LIMIT).
void streamLimit(StreamReader* reader, uint32_t end);

#endif
