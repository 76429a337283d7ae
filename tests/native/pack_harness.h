// What the native tests of uninstpack share: a small stand-in for the uninstaller program,
// a temporary folder, the command line run as a process, and manifests made short.
#ifndef UNINSTPACK_TESTS_PACK_HARNESS_H
#define UNINSTPACK_TESTS_PACK_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "uninstpack.h"

namespace uninstpack_test {

using uninstpack::Bytes;

extern const Bytes kMarker;              // the locator's marker
constexpr uint32_t kSelf = 0xFFFFFFFFu;  // stub locator: the stub's own size

// A small stand-in for the uninstaller program: a header, code bytes, one or more
// locators and more code. `field` kSelf stores the file's own size.
Bytes makeStub(uint32_t field = kSelf, int markers = 1);

constexpr size_t kStubFieldAt = 64 + 6;  // where makeStub puts the (first) locator field

// A stand-in with the headers of a PE file (PE32, or PE32+ with `wide`) before its
// locator, as the linker makes the program: its certificate table entry is empty.
Bytes makePeStub(bool wide);

// What signing does to a PE file: pads it to a multiple of 8 bytes, appends a certificate
// table and points the header's security entry at it.
Bytes signedCopy(const Bytes& program);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const;
  std::string write(const std::string& name, const Bytes& data) const;
  std::string write(const std::string& name, const std::string& text) const;
  Bytes read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

struct CliResult {
  int code = -1;
  std::string out, err;
};

// Runs the uninstpack program with `args`; its output and errors pass through files in `dir`.
CliResult runCli(const TempDir& dir, const std::vector<std::string>& args);

std::string slurp(const std::string& path);
std::string sampleManifest();  // tests/fixtures/sample-product.json

// The stream a manifest gives; a manifest that does not read fails the test.
Bytes streamOf(const std::string& manifest);

// A manifest of one record.
std::string one(const std::string& record);

}  // namespace uninstpack_test

#endif
