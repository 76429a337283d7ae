// uninstpack: builds, dumps and stamps the uninstall data of the uninstaller stub.
// Exit codes: 0 success, 1 a data or manifest error (one line on stderr), 2 a usage error.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "uninstpack.h"

namespace {

using namespace uninstpack;

constexpr int kOk = 0;
constexpr int kDataError = 1;
constexpr int kUsageError = 2;

const char kUsage[] =
    "usage:\n"
    "  uninstpack build MANIFEST.json STUB.exe OUT.exe\n"
    "      copy STUB.exe to OUT.exe and append the records that MANIFEST.json describes\n"
    "  uninstpack dump FILE.exe [--json [--codepage windows-1252|windows-1251]] [--offset N]\n"
    "      decode the records appended to FILE.exe (from its locator, or from offset N);\n"
    "      --json prints them as a manifest that build turns back into the same bytes,\n"
    "      its texts read in the code page given: windows-1252 (cp1252, the default)\n"
    "      or windows-1251 (cp1251)\n"
    "  uninstpack stamp STUB.exe\n"
    "      write the file's own size into its locator field\n";

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "uninstpack: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kUsageError;
}

int dataError(const std::string& message) {
  std::fprintf(stderr, "uninstpack: %s\n", message.c_str());
  return kDataError;
}

void warn(const std::string& message) {
  std::fprintf(stderr, "uninstpack: warning: %s\n", message.c_str());
}

int build(const std::string& manifestPath, const std::string& stubPath,
          const std::string& outPath) {
  std::string error;
  Bytes manifestText, stub, out;
  if (!readFile(manifestPath, &manifestText, &error)) return dataError(error);
  std::vector<Record> records;
  if (!parseManifest(std::string(manifestText.begin(), manifestText.end()), &records, &error))
    return dataError(manifestPath + ": " + error);
  if (!readFile(stubPath, &stub, &error)) return dataError(error);
  if (!pack(stub, serialize(records), &out, &error)) return dataError(stubPath + ": " + error);
  if (!writeFile(outPath, out, &error)) return dataError(error);

  // Tell what the uninstaller will make of the result; data made malformed on purpose
  // (for tests) is still written.
  const Decoded decoded = decodeProgram(out);
  for (const auto& r : decoded.records)
    for (const auto& note : r.notes)
      warn("record at offset " + std::to_string(r.offset) + ": " + note);
  if (!decoded.complete)
    warn(outPath + ": the uninstaller stops reading at offset " +
         std::to_string(decoded.errorOffset) + ": " + decoded.error);
  return kOk;
}

bool parseOffset(const std::string& s, uint32_t* value) {
  if (s.empty()) return false;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

int dump(const std::vector<std::string>& args) {
  std::string path;
  bool asJson = false;
  DumpCodepage codepage = DumpCodepage::Windows1252;
  std::optional<uint32_t> offset;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      asJson = true;
    } else if (args[i] == "--codepage") {
      const std::string name = i + 1 < args.size() ? args[i + 1] : "";
      if (name == "windows-1251" || name == "cp1251")
        codepage = DumpCodepage::Windows1251;
      else if (name == "windows-1252" || name == "cp1252")
        codepage = DumpCodepage::Windows1252;
      else
        return usage("--codepage needs windows-1252 or windows-1251");
      ++i;
    } else if (args[i] == "--offset") {
      uint32_t v = 0;
      if (i + 1 >= args.size() || !parseOffset(args[i + 1], &v))
        return usage("--offset needs a number (decimal or 0x...)");
      offset = v;
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage(("unknown option " + args[i]).c_str());
    } else if (path.empty()) {
      path = args[i];
    } else {
      return usage("dump takes one file");
    }
  }
  if (path.empty()) return usage("dump needs a file");

  std::string error;
  Bytes file;
  if (!readFile(path, &file, &error)) return dataError(error);
  const Decoded decoded = offset ? decodeStream(file, *offset) : decodeProgram(file);
  if (!offset && (!decoded.locatorOffset || decoded.dataOffset == 0))
    return dataError(path + ": " + decoded.error);
  const std::string text = asJson ? dumpJson(decoded, codepage) : dumpText(decoded);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!decoded.complete)
    return dataError(path + ": stops at offset " + std::to_string(decoded.errorOffset) + ": " +
                     decoded.error);
  return kOk;
}

int stampFile(const std::string& path) {
  std::string error;
  Bytes file;
  if (!readFile(path, &file, &error)) return dataError(error);
  if (!stamp(file, &error)) return dataError(path + ": " + error);
  if (!writeFile(path, file, &error)) return dataError(error);
  return kOk;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage(nullptr);
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return kOk;
  }
  if (command == "build") {
    if (rest.size() != 3) return usage("build takes MANIFEST.json STUB.exe OUT.exe");
    return build(rest[0], rest[1], rest[2]);
  }
  if (command == "dump") return dump(rest);
  if (command == "stamp") {
    if (rest.size() != 1) return usage("stamp takes one file");
    return stampFile(rest[0]);
  }
  return usage(("unknown command \"" + command + "\"").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return dataError(e.what());
  }
}
