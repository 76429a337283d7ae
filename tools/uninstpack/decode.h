// uninstpack's reader: a stream decoded the way the uninstaller's loader reads it
// (docs/FORMAT.md), and the two dumps of what was decoded.
//   decode.cpp     decodeProgram, decodeStream: the records, their fields, notes and stop
//   dump_text.cpp  dumpText: the human-readable dump
//   dump_json.cpp  dumpJson: the manifest form, which build turns back into the same bytes
// Included by uninstpack.h, the library's whole interface; the record types come from there.
#ifndef UNINSTPACK_DECODE_H
#define UNINSTPACK_DECODE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uninstpack.h"

namespace uninstpack {

// ---- decode.cpp ----

struct DecodedRecord {
  uint32_t offset = 0;  // file position of the header
  Record record;        // body holds the bytes actually present
  // Decoded content for the known types (empty otherwise).
  std::vector<std::string> messages;
  uint16_t messageGroups = 0;
  std::vector<FileRec> files;
  std::vector<ShortcutRec> shortcuts;
  std::vector<RegistryRec> registry;
  std::vector<std::string> extraPaths;
  std::optional<SettingsRec> settings;
  uint32_t commandOffset = 0, pageOffset = 0;
  // Remarks that do not stop the loader (a formatted message without "%s", a settings
  // offset that reads as none, an extra-path list that is not joined, ...).
  std::vector<std::string> notes;
  std::string error;  // set on the record where decoding stopped
};

struct Decoded {
  uint32_t dataOffset = 0;
  std::vector<DecodedRecord> records;
  bool complete = false;                  // RT_END reached and every record well formed
  uint32_t errorOffset = 0;               // where decoding stopped, when !complete
  std::string error;                      // why it stopped, when !complete
  std::optional<uint32_t> locatorOffset;  // marker position, when decoded from a program
  // The bytes from the end of the last record to the end of the file: whatever follows
  // RT_END, or what is left where decoding stopped (a cut-off header, for instance).
  uint32_t trailingOffset = 0;
  Bytes trailing;
  // The extra-path list as the loader joins it from every RT_EXTRA_PATHS record.
  std::vector<std::string> extraPaths;
  // The program's signature, when decoded from a program: a signed uninstaller keeps its
  // certificate table behind the data, where the loader never reads.
  CertificateTable signature;
};

// Decodes the stream of a packed program (data offset taken from its locator), or of
// a bare stream when dataOffset is given.
Decoded decodeProgram(const Bytes& program);
Decoded decodeStream(const Bytes& file, uint32_t dataOffset);

// ---- dump_text.cpp ----

std::string dumpText(const Decoded& decoded);

// ---- dump_json.cpp ----

// The code page in which dumpJson reads texts (bytes it leaves undefined come out as hex).
enum class DumpCodepage { Windows1252, Windows1251 };
// The text of `bytes` in that code page as UTF-8; nullopt when a byte has no character there.
std::optional<std::string> codepageToUtf8(const std::string& bytes, DumpCodepage codepage);
// The manifest form, so dump --json feeds build.
std::string dumpJson(const Decoded& decoded, DumpCodepage codepage = DumpCodepage::Windows1252);

}  // namespace uninstpack

#endif
