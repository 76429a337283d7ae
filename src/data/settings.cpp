/*
 * Decodes the settings block held in runState anew on each call; the texts handed out point into
 * that block, so they last only as long as it does.
 */
#include "settings.h"

#include "../base/little_endian.h"
#include "../base/run_state.h"
#include "records.h"

namespace {

// A block shorter than its three fields reads as all zeros.
uint32_t fieldAt(uint32_t offset) {
  if (!runState.settings || runState.settingsLength < SETTINGS_FIXED_SIZE) return 0;
  return le32(runState.settings + offset);
}

const char* textAt(uint32_t field) {
  uint32_t offset = fieldAt(field);
  // Offset 0 is the flags field, so it can stand for no text.
  if (offset == 0 || offset >= runState.settingsLength) return 0;
  for (uint32_t i = offset; i < runState.settingsLength; ++i) {
    if (runState.settings[i] == 0) return reinterpret_cast<const char*>(runState.settings + offset);
  }
  return 0;
}

}  // namespace

uint32_t settingsFlags() {
  return fieldAt(SETTINGS_FLAGS_OFFSET);
}
const char* settingsCommand() {
  return textAt(SETTINGS_COMMAND_FIELD);
}
const char* settingsPage() {
  return textAt(SETTINGS_PAGE_FIELD);
}
