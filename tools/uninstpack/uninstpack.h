// uninstpack: the reference writer and reader of the uninstall-data format.
// Portable C++ (no Win32); used by the command-line tool and by the tests to make fixtures.
#ifndef UNINSTPACK_H
#define UNINSTPACK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../src/data/records.h"

namespace uninstpack {

using Bytes = std::vector<uint8_t>;

struct FileRec {
  std::string directory;
  std::string name;  // empty: the entry stands for the directory itself
  uint8_t flags = 0;
};

struct ShortcutRec {
  uint8_t levels = 0;
  std::string folder;
  std::string secondFolder;
  std::string fileName;
};

struct RegistryRec {
  uint32_t root = 0x80000002u;  // HKEY_LOCAL_MACHINE
  std::string path;
};

// Settings as an installer thinks of them; the encoder lays out the offsets.
// An empty command or page is stored as offset 0.
struct SettingsRec {
  uint32_t flags = 0;
  std::string command;
  std::string page;
};

// One record exactly as it stands in the stream. declaredLength, when set,
// replaces body.size() in the header (for tests of malformed data).
struct Record {
  uint16_t type = 0;
  uint8_t flags = 0;
  uint8_t reserved = 0;
  std::optional<uint32_t> declaredLength;
  Bytes body;
  // Written without a header: loose bytes such as a cut-off header at the end of
  // the file or bytes behind RT_END. type, flags, reserved and declaredLength are unused.
  bool bare = false;
};

// Bodies of each record type. A text longer than its u16 length field, or more than
// 65535 messages, throws std::length_error (the manifest reader rejects those first).
Bytes encodeMessages(const std::vector<std::string>& texts, uint16_t groupCount = 1);
Bytes encodeFiles(const std::vector<FileRec>& entries);
Bytes encodeShortcuts(const std::vector<ShortcutRec>& entries);
Bytes encodeRegistry(const std::vector<RegistryRec>& entries);
Bytes encodeExtraPaths(const std::vector<std::string>& paths);  // each NUL-ended, plus a final NUL
Bytes encodeSettings(const SettingsRec& settings);

// Builds a record stream in the order of the calls. Nothing is added implicitly:
// call end() for the closing RT_END record.
class StreamBuilder {
 public:
  StreamBuilder& messages(const std::vector<std::string>& texts, uint16_t groupCount = 1);
  StreamBuilder& files(const std::vector<FileRec>& entries);
  StreamBuilder& shortcuts(const std::vector<ShortcutRec>& entries);
  StreamBuilder& registry(const std::vector<RegistryRec>& entries);
  StreamBuilder& extraPaths(const std::vector<std::string>& paths);
  StreamBuilder& settings(const SettingsRec& settings);
  StreamBuilder& record(const Record& record);
  StreamBuilder& raw(uint16_t type, const Bytes& body, uint8_t flags = 0,
                     std::optional<uint32_t> declaredLength = std::nullopt);
  StreamBuilder& end(uint8_t flags = 0, const Bytes& body = {});
  StreamBuilder& bare(const Bytes& bytes);  // loose bytes without a header
  const std::vector<Record>& records() const { return records_; }
  Bytes bytes() const;

 private:
  std::vector<Record> records_;
};

Bytes serialize(const std::vector<Record>& records);

// Locator. findLocator gives the offset of the marker when it occurs exactly once;
// otherwise it fails with a message in *error.
bool findLocator(const Bytes& program, size_t* markerOffset, std::string* error);
uint32_t readLocatorField(const Bytes& program, size_t markerOffset);
void writeLocatorField(Bytes& program, size_t markerOffset, uint32_t value);

// stamp: writes the file's own size into the locator field. False with *error on failure.
bool stamp(Bytes& program, std::string* error);

// pack: the stub followed by the stream. When the locator field already equals the
// stub's size it is left alone; otherwise it is set to the stub's size.
bool pack(const Bytes& stub, const Bytes& stream, Bytes* out, std::string* error);

// Decoding, as the program's loader reads the stream (see docs/FORMAT.md).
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
};

// Decodes the stream of a packed program (data offset taken from its locator), or of
// a bare stream when dataOffset is given.
Decoded decodeProgram(const Bytes& program);
Decoded decodeStream(const Bytes& file, uint32_t dataOffset);

std::string dumpText(const Decoded& decoded);
// The code page in which dumpJson reads texts (bytes it leaves undefined come out as hex).
enum class DumpCodepage { Windows1252, Windows1251 };
// The manifest form, so dump --json feeds build.
std::string dumpJson(const Decoded& decoded, DumpCodepage codepage = DumpCodepage::Windows1252);

// Manifest (JSON) -> records. False with *error naming the offending field, e.g.
// "records[2].entries[0].flags: expected an integer 0..255 or a list of flag names".
bool parseManifest(const std::string& json, std::vector<Record>* records, std::string* error);

bool readFile(const std::string& path, Bytes* data, std::string* error);
bool writeFile(const std::string& path, const Bytes& data, std::string* error);

}  // namespace uninstpack

#endif
