// The locator: the marker lets the installer find the field; the build stamps the
// program file's own size into it, so data appended to an unchanged copy is found.
#include "../base/little_endian.h"
#include "loader.h"

struct DataLocator {
  char marker[6];
  uint8_t dataOffset[4];
};

// Initialised data, never const: the field is written into the file after linking,
// and read through a volatile pointer so that the compiler keeps the read.
__attribute__((used)) DataLocator dataLocator = {{'w', 'w', 'g', 'T', ')', 'H'}, {0, 0, 0, 0}};

uint32_t locatorDataOffset() {
  const volatile uint8_t* field = dataLocator.dataOffset;
  const uint8_t bytes[4] = {field[0], field[1], field[2], field[3]};
  return le32(bytes);
}
