// Little-endian integers of the data stream, read byte by byte (no alignment needed).
#ifndef DRAVELIX_BASE_LITTLE_ENDIAN_H
#define DRAVELIX_BASE_LITTLE_ENDIAN_H

#include <stdint.h>

inline uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#endif
