// The shared pieces of the native tests (pack_harness.h).
#include "pack_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "../support/le_bytes.h"

namespace fs = std::filesystem;
using namespace le_bytes;
using namespace uninstpack;

namespace uninstpack_test {

// Builds the byte images, folders and processes that the native tests work on. The stub makers put
// this marker in front of a 4-byte locator field, and signedCopy depends on the PE headers that
// makePeStub lays out. TempDir owns a folder on disk; runCli sends the program's output through
// two files there and reads them back with slurp. streamOf turns manifest text into stream bytes
// through parseManifest and serialize.
const Bytes kMarker = bytesOf("wwgT)H");

// One marker gives 64 + 6 + 4 + 40 = 114 bytes, with the field at 70.
Bytes makeStub(uint32_t field, int markers) {
  Bytes stub = joined({bytesOf("MZ"), Bytes(62, 0)});
  std::vector<size_t> fieldAt;
  for (int i = 0; i < markers; ++i) {
    stub = joined({stub, kMarker});
    fieldAt.push_back(stub.size());
    stub = joined({stub, u32le(field), Bytes(40, 0x90)});
  }
  // The fields are filled last because the total size is known only after the final append.
  for (size_t at : fieldAt)
    writeLe(stub, at, field == kSelf ? static_cast<uint32_t>(stub.size()) : field, 4);
  return stub;
}

namespace {

// Where the security entry of the data directory stands in makePeStub's headers.
size_t securityEntryAt(const Bytes& program) {
  // The 4 bytes at 0x3C point to the PE signature; 4 signature bytes and a 20-byte file header
  // precede the optional header.
  const size_t optional = readLe(program, 0x3C, 4) + 4 + 20;
  // The data directory starts at 96 in PE32 and at 112 in PE32+. The security entry has index 4
  // and entries take 8 bytes.
  return optional + (readLe(program, optional, 2) == 0x10B ? 96 : 112) + 4 * 8;
}

}  // namespace

// The optional header is 96 or 112 bytes plus 16 entries of 8, hence 224 or 240.
Bytes makePeStub(bool wide) {
  const size_t optionalSize = wide ? 240 : 224;  // with 16 data directory entries
  Bytes headers = joined({bytesOf("MZ"), Bytes(0x3A, 0), u32le(0x40), bytesOf("PE"),
                          Bytes(2, 0), Bytes(20 + optionalSize, 0)});
  const size_t optional = 0x40 + 4 + 20;
  writeLe(headers, 0x40 + 4, wide ? 0x8664 : 0x14C, 2);  // the machine
  writeLe(headers, 0x40 + 4 + 16, static_cast<uint32_t>(optionalSize), 2);
  writeLe(headers, optional, wide ? 0x20B : 0x10B, 2);
  writeLe(headers, optional + (wide ? 108 : 92), 16, 4);  // the number of entries
  Bytes stub = joined({headers, kMarker, u32le(0), Bytes(40, 0x90)});
  writeLe(stub, headers.size() + kMarker.size(), static_cast<uint32_t>(stub.size()), 4);
  return stub;
}

Bytes signedCopy(const Bytes& program) {
  Bytes out = program;
  // Rounds up to a multiple of 8: 362 bytes become 368.
  out.resize((out.size() + 7) / 8 * 8, 0);
  // Taken before the append, so it is where the certificate starts.
  const uint32_t offset = static_cast<uint32_t>(out.size());
  // A WIN_CERTIFICATE header (length, revision 2.0, type PKCS#7) and a body of its own.
  out = joined({out, u32le(24), u16le(0x0200), u16le(0x0002), Bytes(16, 0x30)});
  writeLe(out, securityEntryAt(out), offset, 4);
  writeLe(out, securityEntryAt(out) + 4, 24, 4);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "uninstpack-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
  return (path_ / name).string();
}

std::string TempDir::write(const std::string& name, const Bytes& data) const {
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the path is returned.
  std::ofstream(file(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return file(name);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  return write(name, bytesOf(text));
}

Bytes TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CliResult runCli(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = shellQuote(UNINSTPACK_EXE);
  for (const auto& a : args) command += " " + shellQuote(a);
  command += " >" + shellQuote(dir.file("cli.out")) + " 2>" + shellQuote(dir.file("cli.err"));
  const int status = std::system(command.c_str());
  CliResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(dir.file("cli.out"));
  r.err = slurp(dir.file("cli.err"));
  return r;
}

std::string sampleManifest() {
  return slurp(std::string(FIXTURES_DIR) + "/sample-product.json");
}

Bytes streamOf(const std::string& manifest) {
  std::vector<Record> records;
  std::string error;
  // ASSERT needs a void function, so a refused manifest is recorded here and the test goes on.
  EXPECT_TRUE(parseManifest(manifest, &records, &error)) << error;
  return serialize(records);
}

std::string one(const std::string& record) {
  return "{\"records\": [" + record + "]}";
}

}  // namespace uninstpack_test
