// Names of the format's constants as the manifest and the dumps spell them.
// Internal to uninstpack: shared by the decoder, the dumps and the manifest reader.
#ifndef UNINSTPACK_NAMES_H
#define UNINSTPACK_NAMES_H

#include <cstdint>
#include <string>

#include "uninstpack.h"

namespace uninstpack {

struct NamedValue {
  const char* name;
  uint32_t value;
};

// Record types: the manifest's "type" word, and the constant's name.
struct RecordTypeName {
  const char* word;
  const char* constant;
  uint16_t value;
};

inline constexpr RecordTypeName kRecordTypes[] = {
    {"messages", "RT_MESSAGES", RT_MESSAGES},    {"files", "RT_FILES", RT_FILES},
    {"shortcuts", "RT_SHORTCUTS", RT_SHORTCUTS}, {"registry", "RT_REGISTRY", RT_REGISTRY},
    {"unused", "RT_UNUSED", RT_UNUSED},          {"extra_paths", "RT_EXTRA_PATHS", RT_EXTRA_PATHS},
    {"settings", "RT_SETTINGS", RT_SETTINGS},    {"end", "RT_END", RT_END},
};

inline constexpr NamedValue kFileFlags[] = {
    {"FE_SHARED", FE_SHARED},
    {"FE_FONT", FE_FONT},
    {"FE_COM_SERVER", FE_COM_SERVER},
    {"FE_CHECK_IN_USE", FE_CHECK_IN_USE},
};

inline constexpr NamedValue kSettingsFlags[] = {
    {"ST_WAIT_FOR_COMMAND", ST_WAIT_FOR_COMMAND},
    {"ST_VISUAL_STYLES", ST_VISUAL_STYLES},
    {"ST_RESTART_COMPLETES", ST_RESTART_COMPLETES},
};

inline constexpr NamedValue kRecordFlags[] = {
    {"RECORD_FLAG_REFUSED", RECORD_FLAG_REFUSED},
};

// Predefined registry roots, stored as their handle values. The first name of each
// value is the one a dump writes.
inline constexpr NamedValue kRegistryRoots[] = {
    {"HKEY_CLASSES_ROOT", 0x80000000u},
    {"HKCR", 0x80000000u},
    {"HKEY_CURRENT_USER", 0x80000001u},
    {"HKCU", 0x80000001u},
    {"HKEY_LOCAL_MACHINE", 0x80000002u},
    {"HKLM", 0x80000002u},
    {"HKEY_USERS", 0x80000003u},
    {"HKU", 0x80000003u},
    {"HKEY_PERFORMANCE_DATA", 0x80000004u},
    {"HKEY_CURRENT_CONFIG", 0x80000005u},
    {"HKCC", 0x80000005u},
    {"HKEY_DYN_DATA", 0x80000006u},
};

inline constexpr const char* kMessageNames[MSG_COUNT] = {
    "MSG_TITLE",
    "MSG_CONFIRM",
    "MSG_FINISHED",
    "MSG_BUTTON_YES",
    "MSG_BUTTON_YES_TO_ALL",
    "MSG_BUTTON_NO",
    "MSG_BUTTON_NO_TO_ALL",
    "MSG_OUT_OF_MEMORY",
    "MSG_DATA_UNREADABLE",
    "MSG_READ_ONLY_QUESTION",
    "MSG_SHARED_FILE_QUESTION",
    "MSG_STAGE_FILES",
    "MSG_STAGE_SHORTCUTS",
    "MSG_STAGE_FOLDERS",
    "MSG_STAGE_REGISTRY",
    "MSG_FILES_IN_USE",
    "MSG_RESTART_COMPLETES",
};

// The texts a table is written with: the later ones are optional, and the uninstaller has
// a text of its own for each when the table leaves it out.
inline constexpr size_t kRequiredMessages = MSG_FILES_IN_USE + 1;

// The messages whose "%s" is filled with a path; every other text is shown unchanged.
inline bool isFormattedMessage(size_t index) {
  return index == MSG_OUT_OF_MEMORY || index == MSG_DATA_UNREADABLE ||
         index == MSG_READ_ONLY_QUESTION || index == MSG_SHARED_FILE_QUESTION;
}

// Windows-1252 bytes 0x80..0x9F as Unicode code points; 0 marks the five bytes that the
// code page leaves undefined. Every other byte stands for the code point of its own value.
inline constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Windows-1251 bytes 0x80..0xBF as Unicode code points; 0 marks 0x98, which the code page
// leaves undefined. Bytes 0xC0..0xFF stand for U+0410..U+044F (А to я) in order.
inline constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Appends the UTF-8 bytes of a code point.
inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The manifest word of a record type ("files"), or null for a type without one.
inline const char* recordTypeWord(uint16_t type) {
  for (const auto& t : kRecordTypes)
    if (t.value == type) return t.word;
  return nullptr;
}

inline const char* registryRootName(uint32_t root) {
  for (const auto& r : kRegistryRoots)
    if (r.value == root) return r.name;
  return nullptr;
}

// "0x1235"-style hex of a value, at least `digits` digits.
inline std::string hexNumber(uint32_t value, int digits = 1) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
  return "0x" + s;
}

// A message's MSG_ name, or "index N" past the table.
inline std::string messageName(size_t index) {
  return index < MSG_COUNT ? kMessageNames[index] : "index " + std::to_string(index);
}

// A record type's RT_ constant, or "type 0x1238" for a type without one.
inline std::string typeName(uint16_t type) {
  for (const auto& t : kRecordTypes)
    if (t.value == type) return t.constant;
  return "type " + hexNumber(type, 4);
}

}  // namespace uninstpack

#endif
