// Encoders of the record bodies, the stream builder, the locator and the file helpers.
#include "uninstpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "names.h"

namespace uninstpack {

namespace {

// Positions in the program file are signed 32-bit values for the uninstaller.
constexpr uint64_t kPositionLimit = 0x80000000u;

void putU8(Bytes& out, uint8_t v) {
  out.push_back(v);
}

// Low byte first, as all numbers in the stream are: 0x1234 is written 34 12.
void putU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Neither a length nor a terminator; the caller adds the one its record needs.
void putBytes(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

// A counted text: u16 length, then the bytes without a terminator.
void putCounted(Bytes& out, const std::string& s, const char* what) {
  // Cutting the length to 16 bits would make a reader take the rest of the text for the next
  // field, so a long text throws. 65535 bytes still fit.
  if (s.size() > 0xFFFF)
    throw std::length_error(std::string(what) + " of " + std::to_string(s.size()) +
                            " bytes does not fit its 16-bit length field");
  putU16(out, static_cast<uint16_t>(s.size()));
  putBytes(out, s);
}

}  // namespace

// The body is the group count, the number of texts, then the counted texts, whose place in the
// list is all that identifies them.
Bytes encodeMessages(const std::vector<std::string>& texts, uint16_t groupCount) {
  Bytes out;
  putU16(out, groupCount);
  if (groupCount == 0) return out;  // no group: nothing else is read
  if (texts.size() > 0xFFFF)
    throw std::length_error(std::to_string(texts.size()) +
                            " messages do not fit the 16-bit string count");
  putU16(out, static_cast<uint16_t>(texts.size()));
  for (const auto& t : texts) putCounted(out, t, "message");
  return out;
}

// A 32-bit count, then for each entry the directory, the name and one byte of flags. The order of
// the entries is kept, and it matters, as the uninstaller goes through them from last to first.
Bytes encodeFiles(const std::vector<FileRec>& entries) {
  Bytes out;
  putU32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    putCounted(out, e.directory, "file directory");
    putCounted(out, e.name, "file name");
    putU8(out, e.flags);
  }
  return out;
}

// The fields have no tags, so their order here is the format: levels, folder, second folder, file
// name.
Bytes encodeShortcuts(const std::vector<ShortcutRec>& entries) {
  Bytes out;
  putU32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    putU8(out, e.levels);
    putCounted(out, e.folder, "shortcut folder");
    putCounted(out, e.secondFolder, "shortcut second folder");
    putCounted(out, e.fileName, "shortcut file name");
  }
  return out;
}

// Each entry is the root's 32-bit number and the counted path.
Bytes encodeRegistry(const std::vector<RegistryRec>& entries) {
  Bytes out;
  putU32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    putU32(out, e.root);
    putCounted(out, e.path, "registry path");
  }
  return out;
}

// Unlike the other lists this one has no count. An empty text ends it, so the paths must not be
// empty and must not hold a NUL.
Bytes encodeExtraPaths(const std::vector<std::string>& paths) {
  Bytes out;
  for (const auto& p : paths) {
    putBytes(out, p);
    putU8(out, 0);
  }
  putU8(out, 0);  // the empty text that ends the list
  return out;
}

// Both offsets count from the start of the body, and 0 stands for a text that is absent. With the
// command a.exe, the command lies at SETTINGS_FIXED_SIZE and the page 6 bytes later, behind five
// characters and a NUL.
Bytes encodeSettings(const SettingsRec& settings) {
  // The fixed part, then the command and the page, each NUL-terminated, in that order.
  uint32_t next = SETTINGS_FIXED_SIZE;
  uint32_t commandOffset = 0, pageOffset = 0;
  if (!settings.command.empty()) {
    commandOffset = next;
    next += static_cast<uint32_t>(settings.command.size()) + 1;
  }
  if (!settings.page.empty()) pageOffset = next;
  Bytes out;
  // These three numbers are the fixed part; together they must fill exactly SETTINGS_FIXED_SIZE
  // bytes, or both offsets point to the wrong place.
  putU32(out, settings.flags);
  putU32(out, commandOffset);
  putU32(out, pageOffset);
  if (commandOffset != 0) {
    putBytes(out, settings.command);
    putU8(out, 0);
  }
  if (pageOffset != 0) {
    putBytes(out, settings.page);
    putU8(out, 0);
  }
  return out;
}

// Like the other typed methods, encodes the body and hands it to raw(), which wraps it in a Record
// for record() to append. Encoding happens at once, so a text that is too long throws here and not
// in bytes().
StreamBuilder& StreamBuilder::messages(const std::vector<std::string>& texts, uint16_t groupCount) {
  return raw(RT_MESSAGES, encodeMessages(texts, groupCount));
}

StreamBuilder& StreamBuilder::files(const std::vector<FileRec>& entries) {
  return raw(RT_FILES, encodeFiles(entries));
}

StreamBuilder& StreamBuilder::shortcuts(const std::vector<ShortcutRec>& entries) {
  return raw(RT_SHORTCUTS, encodeShortcuts(entries));
}

StreamBuilder& StreamBuilder::registry(const std::vector<RegistryRec>& entries) {
  return raw(RT_REGISTRY, encodeRegistry(entries));
}

StreamBuilder& StreamBuilder::extraPaths(const std::vector<std::string>& paths) {
  return raw(RT_EXTRA_PATHS, encodeExtraPaths(paths));
}

StreamBuilder& StreamBuilder::settings(const SettingsRec& settings) {
  return raw(RT_SETTINGS, encodeSettings(settings));
}

// Every other method ends up here. The records keep the order of the calls, and returning the
// builder lets calls be chained.
StreamBuilder& StreamBuilder::record(const Record& record) {
  records_.push_back(record);
  return *this;
}

// With `declaredLength` the header states that length instead of the body's size, while the body
// is written in full.
StreamBuilder& StreamBuilder::raw(uint16_t type, const Bytes& body, uint8_t flags,
                                  std::optional<uint32_t> declaredLength) {
  Record r;
  r.type = type;
  r.flags = flags;
  r.declaredLength = declaredLength;
  r.body = body;
  return record(r);
}

// The closing record is not added by bytes(); a stream has one only if this is called.
StreamBuilder& StreamBuilder::end(uint8_t flags, const Bytes& body) {
  return raw(RT_END, body, flags);
}

// Bytes that go into the stream without a record header in front of them.
StreamBuilder& StreamBuilder::bare(const Bytes& bytes) {
  Record r;
  r.bare = true;
  r.body = bytes;
  return record(r);
}

// Changes nothing in the builder, so records can be added afterwards and the stream made again.
Bytes StreamBuilder::bytes() const {
  return serialize(records_);
}

// Each record is an 8-byte header (type in 2 bytes, flags, reserved, length in 4), then its body,
// with no padding between records. A 3-byte body gets the length 03 00 00 00.
Bytes serialize(const std::vector<Record>& records) {
  Bytes out;
  for (const auto& r : records) {
    if (!r.bare) {
      // Only a length taken from the body can overflow the field; a declared one already has 32
      // bits.
      if (!r.declaredLength && r.body.size() > 0xFFFFFFFFu)
        throw std::length_error("record body does not fit its 32-bit length field");
      putU16(out, r.type);
      putU8(out, r.flags);
      putU8(out, r.reserved);
      putU32(out, r.declaredLength.value_or(static_cast<uint32_t>(r.body.size())));
    }
    out.insert(out.end(), r.body.begin(), r.body.end());
  }
  return out;
}

// Finds the marker behind which the program keeps the 4-byte offset of its data. It must occur
// exactly once, since with two of them there is no telling which one to write behind.
// `markerOffset` is set only on success; `error` may be null.
bool findLocator(const Bytes& program, size_t* markerOffset, std::string* error) {
  static const uint8_t kMarker[] = {'w', 'w', 'g', 'T', ')', 'H'};
  static_assert(sizeof(kMarker) == DATA_LOCATOR_MARKER_SIZE, "marker size");
  size_t found = 0, first = 0;
  auto from = program.begin();
  while (true) {
    auto it = std::search(from, program.end(), std::begin(kMarker), std::end(kMarker));
    if (it == program.end()) break;
    if (found++ == 0) first = static_cast<size_t>(it - program.begin());
    // One byte on, not a whole marker, so that no occurrence can be skipped.
    from = it + 1;
  }
  if (found != 1) {
    if (error)
      *error = found == 0 ? "locator marker \"" DATA_LOCATOR_MARKER "\" not found"
                          : "locator marker \"" DATA_LOCATOR_MARKER "\" occurs " +
                                std::to_string(found) + " times; it must occur exactly once";
    return false;
  }
  // The marker may stand so near the end that its offset field would lie outside the file. Passing
  // this test is what lets the two functions below do without one.
  if (first + DATA_LOCATOR_SIZE > program.size()) {
    if (error)
      *error = "locator marker \"" DATA_LOCATOR_MARKER "\" at offset " + std::to_string(first) +
               " has no room for the 4-byte data offset behind it";
    return false;
  }
  *markerOffset = first;
  return true;
}

// `markerOffset` must come from a successful findLocator on a program of this size; nothing is
// checked here. The field has its low byte first: 00 10 00 00 is 4096.
uint32_t readLocatorField(const Bytes& program, size_t markerOffset) {
  const uint8_t* p = program.data() + markerOffset + DATA_LOCATOR_MARKER_SIZE;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Overwrites four bytes in place, so the program's size and all other positions stay as they are.
void writeLocatorField(Bytes& program, size_t markerOffset, uint32_t value) {
  uint8_t* p = program.data() + markerOffset + DATA_LOCATOR_MARKER_SIZE;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes the locator point at the program's own end, the place where pack() puts the first record.
// Do it after anything that changes the file's length.
bool stamp(Bytes& program, std::string* error) {
  if (program.size() >= kPositionLimit) {
    if (error) *error = "the file is 2 GiB or larger; the uninstaller cannot address its end";
    return false;
  }
  size_t marker = 0;
  if (!findLocator(program, &marker, error)) return false;
  writeLocatorField(program, marker, static_cast<uint32_t>(program.size()));
  return true;
}

// Walks the headers of a Windows program to the data directory entry for its signatures. A file
// that is no such program, or whose headers are cut short, gives the table as constructed and no
// error.
CertificateTable certificateTable(const Bytes& program) {
  // Reads a little-endian number without checking bounds: each call must come after a test that
  // its bytes lie in the file. Positions are 64-bit, so adding to a 32-bit offset from the file
  // cannot wrap round.
  auto le = [&program](uint64_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | program[at + static_cast<uint64_t>(i)];
    return v;
  };
  CertificateTable table;
  // The DOS header's "MZ" and, at 0x3C, the position of the "PE\0\0" signature; behind it
  // the 20-byte file header, whose field at 16 is the optional header's size.
  if (program.size() < 0x40 || program[0] != 'M' || program[1] != 'Z') return table;
  const uint64_t signature = le(0x3C, 4);
  const uint64_t optional = signature + 4 + 20;
  // The size test has to come first; it also covers the signature and the file header that are
  // read after it.
  if (optional + 2 > program.size() || le(signature, 4) != 0x00004550u) return table;
  const uint64_t optionalEnd = optional + le(signature + 4 + 16, 2);
  // The optional header of PE32 (magic 0x10B) and of PE32+ (0x20B) differ in where the
  // count of data directory entries and the entries stand.
  const uint32_t magic = le(optional, 2);
  if (magic != 0x10B && magic != 0x20B) return table;
  // The entries begin 4 bytes behind the count and take 8 bytes each, so entry 4 is at 92 + 4 + 32
  // = 128 in the PE32 optional header and at 144 in that of PE32+.
  const uint64_t count = optional + (magic == 0x10B ? 92 : 108);
  const uint64_t security = count + 4 + 4 * 8;  // entry 4, after export, import, resource, exception
  // The entry must lie within the optional header and the file, and the count must reach it: 4
  // entries are numbers 0 to 3, so at least 5 are needed. The bounds tests also cover the read of
  // the count.
  if (security + 8 > optionalEnd || security + 8 > program.size() || le(count, 4) <= 4)
    return table;
  // For this one entry the address is a position in the file, not an address in memory.
  table.offset = le(security, 4);
  table.size = le(security + 4, 4);
  table.present = table.size != 0;
  return table;
}

// Builds the uninstaller as the stub, its locator set to the stub's size, then the stream. All
// checks come before `out` is touched, so a refusal leaves it unchanged.
bool pack(const Bytes& stub, const Bytes& stream, Bytes* out, std::string* error) {
  // Added in 64 bits, so the sum cannot wrap. It also makes the later cast of the stub's size to
  // 32 bits exact.
  if (static_cast<uint64_t>(stub.size()) + stream.size() >= kPositionLimit) {
    if (error) *error = "the program and its data reach 2 GiB; the uninstaller cannot read that";
    return false;
  }
  const CertificateTable signature = certificateTable(stub);
  if (signature.present) {
    if (error)
      *error = "the stub is signed: it carries a certificate table (" +
               std::to_string(signature.size) + " bytes at offset " +
               std::to_string(signature.offset) +
               "), and a signature made before the data is appended no longer verifies; pack "
               "the unsigned stub, then sign the packed uninstaller";
    return false;
  }
  size_t marker = 0;
  if (!findLocator(stub, &marker, error)) return false;
  // A packed uninstaller's locator points inside its file, at its first record; the stub
  // as built points at its own end.
  const uint32_t field = readLocatorField(stub, marker);
  // A 4096-byte stub whose field is 4096 has no room for a header there and counts as unpacked, as
  // does a field of 0. The same test keeps the two reads of the type inside the file.
  if (field != 0 && static_cast<uint64_t>(field) + RECORD_HEADER_SIZE <= stub.size()) {
    const uint16_t type = static_cast<uint16_t>(stub[field] | stub[field + 1] << 8);
    // A field that points into the file is not enough; a known record type must stand there as
    // well.
    if (std::any_of(std::begin(kRecordTypes), std::end(kRecordTypes),
                    [type](const RecordTypeName& known) { return known.value == type; })) {
      if (error)
        *error = "the stub already carries uninstall data: its locator points at offset " +
                 std::to_string(field) + ", inside the file, where " + typeName(type) +
                 " starts; pack the unchanged stub, not a packed uninstaller";
      return false;
    }
  }
  *out = stub;
  const uint32_t start = static_cast<uint32_t>(stub.size());
  // A stamped stub already holds this value. The write serves one whose field is 0 or otherwise
  // differs from its size.
  if (readLocatorField(*out, marker) != start) writeLocatorField(*out, marker, start);
  out->insert(out->end(), stream.begin(), stream.end());
  return true;
}

// Replaces `data` with the whole file, in binary so that no line ending is changed. An empty file
// is a success with no bytes.
bool readFile(const std::string& path, Bytes* data, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = path + ": read error";
    return false;
  }
  return true;
}

// An existing file is emptied on opening, so a write that fails leaves it cut short or empty, not
// as it was.
bool writeFile(const std::string& path, const Bytes& data, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closed before the test, because the last buffered bytes are written only then and a full disk
  // may not show earlier.
  out.close();
  if (!out) {
    if (error) *error = path + ": write error";
    return false;
  }
  return true;
}

}  // namespace uninstpack
