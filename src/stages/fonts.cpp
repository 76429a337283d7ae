#include "fonts.h"

#include <windows.h>

#include "../base/action_log.h"
#include "../base/bounded_text.h"
#include "../base/file_ops.h"
#include "../base/handle_guards.h"
#include "../base/path_helpers.h"
#include "../base/run_state.h"
#include "../effects/effects.h"

namespace {

const char FONTS_KEY_NT[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char FONTS_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
const char REGISTRATION_SUFFIX[] = " (TrueType)";
const uint32_t MAX_NAME_LENGTH = FONT_NAME_BUFFER_SIZE - sizeof REGISTRATION_SUFFIX;

const uint32_t OFFSET_TABLE_SIZE = 12;
const uint32_t TABLE_RECORD_SIZE = 16;
const uint32_t MAX_TABLE_RECORDS = 40;
const uint32_t NAMING_HEADER_SIZE = 6;
const uint32_t NAME_RECORD_SIZE = 12;
const uint16_t MACINTOSH_PLATFORM = 1;
const uint16_t FULL_NAME_ID = 4;

uint16_t bigEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t bigEndian32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bigEndian16(bytes)) << 16) | bigEndian16(bytes + 2);
}

// 1 when the file is now at `position`: a position past what the pointer can reach
// must not leave it where it was, or the next read would take the wrong bytes.
int seekTo(HANDLE file, uint64_t position) {
  if (position > 0x7FFFFFFF) return 0;
  seekFromStart(file, static_cast<uint32_t>(position));
  return filePosition(file) == position;
}

// Finds the file offset of the naming table. 0 when the directory has no "name" record
// among its first MAX_TABLE_RECORDS or cannot be read that far.
int findNamingTable(HANDLE file, uint32_t* offset) {
  uint8_t offsetTable[OFFSET_TABLE_SIZE];
  if (!readExact(file, offsetTable, sizeof offsetTable)) return 0;
  uint32_t tables = bigEndian16(offsetTable + 4);
  if (tables > MAX_TABLE_RECORDS) tables = MAX_TABLE_RECORDS;
  for (uint32_t i = 0; i < tables; ++i) {
    uint8_t record[TABLE_RECORD_SIZE];
    if (!readExact(file, record, sizeof record)) return 0;
    if (record[0] == 'n' && record[1] == 'a' && record[2] == 'm' && record[3] == 'e') {
      *offset = bigEndian32(record + 8);
      return 1;
    }
  }
  return 0;
}

// Reads one full-name string into buffer. 0 when it cannot be read whole or would not
// fit with the suffix; buffer is then left for the caller to empty.
int readNameString(HANDLE file, uint64_t position, uint16_t length, char* buffer) {
  if (length > MAX_NAME_LENGTH || !seekTo(file, position)) return 0;
  if (!readExact(file, buffer, length)) return 0;
  buffer[length] = '\0';
  return 1;
}

// Walks the name records after the header; the last Macintosh full name wins. 0 when a
// record or a string it points at cannot be read.
int readNameRecords(HANDLE file, uint32_t table, char* buffer) {
  uint8_t header[NAMING_HEADER_SIZE];
  if (!seekTo(file, table) || !readExact(file, header, sizeof header)) return 0;
  uint32_t records = bigEndian16(header + 2);
  uint64_t storage = static_cast<uint64_t>(table) + bigEndian16(header + 4);
  for (uint32_t i = 0; i < records; ++i) {
    uint8_t record[NAME_RECORD_SIZE];
    if (!readExact(file, record, sizeof record)) return 0;
    if (bigEndian16(record) != MACINTOSH_PLATFORM || bigEndian16(record + 6) != FULL_NAME_ID) {
      continue;
    }
    uint32_t next = filePosition(file);
    uint64_t position = storage + bigEndian16(record + 10);
    if (!readNameString(file, position, bigEndian16(record + 8), buffer)) return 0;
    if (!seekTo(file, next)) return 0;
  }
  return 1;
}

// 1 when the registration value names this font file: its data is the file's name or its
// full path, in any letter case. A font named like another (a product's own build of a
// system font) must not take that font's registration with it.
int registrationNamesFile(HKEY key, const char* value, const char* path) {
  char data[PATH_BUFFER_SIZE];
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, value, NULL, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return 0;
  }
  data[size] = '\0';
  const char* fileName = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\') fileName = p + 1;
  }
  return sameTextIgnoringCase(data, fileName) || sameTextIgnoringCase(data, path);
}

// Finds the font's registration: 1 with `name` (FONT_NAME_BUFFER_SIZE bytes) holding the
// value's name and `key` open with `access`, when the Fonts key has a value for the font's
// name that names this file.
int openRegistration(const char* path, char* name, REGSAM access, RegistryKey* key) {
  readFontFullName(path, name);
  if (name[0] == '\0' || !appendText(name, FONT_NAME_BUFFER_SIZE, REGISTRATION_SUFFIX)) return 0;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, runState.isNt ? FONTS_KEY_NT : FONTS_KEY, 0, access,
                       &key->key) == ERROR_SUCCESS &&
         registrationNamesFile(key->key, name, path);
}

}  // namespace

void readFontFullName(const char* path, char* buffer) {
  buffer[0] = '\0';
  FileHandle file(openExistingFile(path, READ_ACCESS));
  if (!file.valid()) return;
  uint32_t table = 0;
  if (!findNamingTable(file.handle, &table) || !readNameRecords(file.handle, table, buffer)) {
    buffer[0] = '\0';
  }
}

int fontRegistered(const char* path) {
  char name[FONT_NAME_BUFFER_SIZE];
  RegistryKey key;
  return openRegistration(path, name, KEY_QUERY_VALUE, &key);
}

int removeFont(const char* path) {
  char name[FONT_NAME_BUFFER_SIZE];
  RegistryKey key;
  const int registered =
      openRegistration(path, name, changeAccess(KEY_QUERY_VALUE | KEY_SET_VALUE), &key);
  removeFontResourceEffect(path);
  const int removed = registered && deleteValueEffect(key.key, name) == ERROR_SUCCESS;
  if (removed) logAction(LOG_REMOVED, LOG_FONT, path, NULL);
  return removed;
}
