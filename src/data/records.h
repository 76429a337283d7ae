// Layout of the uninstall data appended to the program file.
// Shared by the program and by uninstpack, so it holds constants only (no Win32).
#ifndef DRAVELIX_DATA_RECORDS_H
#define DRAVELIX_DATA_RECORDS_H

#include <stdint.h>

// The locator: six marker bytes followed directly by the 32-bit little-endian
// file position of the first record header (0 = the file holds no data).
#define DATA_LOCATOR_MARKER "wwgT)H"
enum : uint32_t {
  DATA_LOCATOR_MARKER_SIZE = 6,
  DATA_LOCATOR_SIZE = 10,
};

// Record header: type u16, flags u8, reserved u8, length u32 (little-endian).
enum : uint32_t { RECORD_HEADER_SIZE = 8 };

enum RecordType : uint16_t {
  RT_MESSAGES = 0x1234,
  RT_FILES = 0x1235,
  RT_SHORTCUTS = 0x1236,
  RT_REGISTRY = 0x1237,
  RT_UNUSED = 0x1238,  // no meaning here; the body is skipped
  RT_EXTRA_PATHS = 0x1239,
  RT_SETTINGS = 0x123A,
  RT_END = 0x7F7F,
};

// Bit 0 of a header's flags: an RT_EXTRA_PATHS or RT_SETTINGS body so marked is refused.
enum : uint8_t { RECORD_FLAG_REFUSED = 0x01 };

enum FileEntryFlags : uint8_t {
  FE_SHARED = 0x01,
  FE_FONT = 0x02,
  FE_COM_SERVER = 0x04,
  FE_CHECK_IN_USE = 0x08,
};

enum SettingsFlags : uint32_t {
  ST_WAIT_FOR_COMMAND = 0x01,
  ST_VISUAL_STYLES = 0x02,
  ST_RESTART_COMPLETES = 0x04,
};

// Settings block: flags u32, commandOffset u32, pageOffset u32, then the texts.
enum : uint32_t {
  SETTINGS_FLAGS_OFFSET = 0,
  SETTINGS_COMMAND_FIELD = 4,
  SETTINGS_PAGE_FIELD = 8,
  SETTINGS_FIXED_SIZE = 12,
};

// Limits of one entry's texts together (the loader's assembly areas less the terminators).
enum : uint32_t {
  FILE_ENTRY_TEXT_LIMIT = 518,
  SHORTCUT_ENTRY_TEXT_LIMIT = 777,
  REGISTRY_ENTRY_TEXT_LIMIT = 519,
};

// Message indices: the fixed meaning of each text of the message table.
enum MessageIndex : int32_t {
  MSG_TITLE = 0,
  MSG_CONFIRM = 1,
  MSG_FINISHED = 2,
  MSG_BUTTON_YES = 3,
  MSG_BUTTON_YES_TO_ALL = 4,
  MSG_BUTTON_NO = 5,
  MSG_BUTTON_NO_TO_ALL = 6,
  MSG_OUT_OF_MEMORY = 7,
  MSG_DATA_UNREADABLE = 8,
  MSG_READ_ONLY_QUESTION = 9,
  MSG_SHARED_FILE_QUESTION = 10,
  MSG_STAGE_FILES = 11,
  MSG_STAGE_SHORTCUTS = 12,
  MSG_STAGE_FOLDERS = 13,
  MSG_STAGE_REGISTRY = 14,
  MSG_FILES_IN_USE = 15,
  MSG_RESTART_COMPLETES = 16,
  MSG_COUNT = 17,
};

#endif
