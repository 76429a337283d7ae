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

// The Authenticode certificate table of a PE file: the security entry of its data
// directory, which holds a file offset (not an address) and a size. `present` is false
// for a file without one, and for a file that is no PE file.
struct CertificateTable {
  bool present = false;
  uint32_t offset = 0;
  uint32_t size = 0;
};
CertificateTable certificateTable(const Bytes& program);

// pack: the stub followed by the stream. When the locator field already equals the
// stub's size it is left alone; otherwise it is set to the stub's size. A stub that is
// signed (its certificate table would stand before the data, and its signature would no
// longer verify) or that already carries data (its locator points inside it, at a
// record) is refused with a message that names the cause.
bool pack(const Bytes& stub, const Bytes& stream, Bytes* out, std::string* error);

// Manifest (JSON) -> records. False with *error naming the offending field, e.g.
// "records[2].entries[0].flags: expected an integer 0..255 or a list of flag names".
bool parseManifest(const std::string& json, std::vector<Record>* records, std::string* error);

// The bytes of a UTF-8 text in a code page of the manifest ("windows-1252", ...). False with
// *error naming the first character that the code page cannot spell, or an unknown code page.
bool textInCodepage(const std::string& utf8, const std::string& codepage, std::string* bytes,
                    std::string* error);

bool readFile(const std::string& path, Bytes* data, std::string* error);
bool writeFile(const std::string& path, const Bytes& data, std::string* error);

}  // namespace uninstpack

// The reader: decoding a stream as the uninstaller does, and its two dumps.
#include "decode.h"

#endif
