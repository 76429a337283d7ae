// uninstpack: builds, dumps and stamps the uninstall data of the uninstaller stub.
// Exit codes: 0 success, 1 a data or manifest error (one line on stderr), 2 a usage error,
// 3 a manifest that check has findings about (one line each on stdout).
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "authoring.h"
#include "uninstpack.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace uninstpack;

// Command-line front end: run picks a command by the first argument, and each command parses its
// own arguments, calls the library and returns an exit code. Bad arguments end in usage, and
// failing files, data or manifests in dataError. Results go to stdout and errors and warnings to
// stderr, so the output of dump and scan can be redirected into a file. Exceptions that reach main
// become a data error.
constexpr int kOk = 0;
constexpr int kDataError = 1;
constexpr int kUsageError = 2;
constexpr int kFindings = 3;

// Printed on stdout for help and on stderr after a usage error. The options are parsed by hand in
// dump, scan, check and exportOption, so a change there needs a change here.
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
    "      write the file's own size into its locator field\n"
    "  uninstpack scan TREE --as FOLDER [--codepage CP] [--product NAME] [--extra PATH]... "
    "[--shortcut FILE [--levels N]]... [--reg FILE.reg]... [--bits 32|64] [--files-only]\n"
    "      print the manifest of an installed tree: TREE on disk stands for FOLDER on the\n"
    "      target (C:\\Program Files\\Maker\\Product, or . for the uninstaller's folder);\n"
    "      --extra adds an extra path, --shortcut a shortcut file (--levels: parents that may\n"
    "      go with its folder), --reg the keys and values of a registry export, for the\n"
    "      32-bit uninstaller or the 64-bit one (--bits); --files-only prints the files record\n"
    "  uninstpack check MANIFEST.json [--tree TREE --as FOLDER] [--reg FILE.reg]... [--bits "
    "32|64]\n"
    "      print build's warnings and what an uninstall would leave behind, one line each;\n"
    "      exit code 3 when there is any\n";

// Returns the exit code so that callers can write "return usage(...)". A null problem prints just
// the usage text. The pointer may come from a temporary string, since it is used before the call
// returns.
int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "uninstpack: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kUsageError;
}

// One line on stderr and exit code 1, returned so that a caller can leave with it.
int dataError(const std::string& message) {
  std::fprintf(stderr, "uninstpack: %s\n", message.c_str());
  return kDataError;
}

// Does not affect the exit code. It goes to stderr because scan writes its manifest to stdout.
void warn(const std::string& message) {
  std::fprintf(stderr, "uninstpack: warning: %s\n", message.c_str());
}

// Writes the output as the last of the steps that can fail, so a bad manifest, an unreadable stub
// or a refused pack leaves OUT as it was.
int build(const std::string& manifestPath, const std::string& stubPath,
          const std::string& outPath) {
  std::string error;
  Bytes manifestText, stub, out;
  if (!readFile(manifestPath, &manifestText, &error)) return dataError(error);
  std::vector<Record> records;
  if (!parseManifest(std::string(manifestText.begin(), manifestText.end()), &records, &error))
    return dataError(manifestPath + ": " + error);
  if (!readFile(stubPath, &stub, &error)) return dataError(error);
  // The stub's path is put before the message, as a failure here is reported against the stub.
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
  // Notes and an early stop are warnings: the file has been written, so the command still
  // succeeds.
  return kOk;
}

// Reads a decimal number or one with 0x in front, up to 32 bits. "0x1F" gives 1, then 1 * 16 + 15
// = 31. *value is left alone on failure.
bool parseOffset(const std::string& s, uint32_t* value) {
  if (s.empty()) return false;
  // At least one digit has to follow the prefix. A bare "0x" is taken as decimal and fails at the
  // x.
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
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next step and cannot
    // overflow its 64 bits. 4294967295 passes and 4294967296 does not.
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Options and the file may come in any order, and a repeated option overrides the earlier one. The
// code page is accepted without --json but has an effect in dumpJson alone.
int dump(const std::vector<std::string>& args) {
  std::string path;
  bool asJson = false;
  DumpCodepage codepage = DumpCodepage::Windows1252;
  // Optional, so that an explicit offset of 0 differs from no offset.
  std::optional<uint32_t> offset;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      asJson = true;
    } else if (args[i] == "--codepage") {
      // A missing value becomes an empty name, which matches no code page and ends in the usage
      // error below.
      const std::string name = i + 1 < args.size() ? args[i + 1] : "";
      if (name == "windows-1251" || name == "cp1251")
        codepage = DumpCodepage::Windows1251;
      else if (name == "windows-1252" || name == "cp1252")
        codepage = DumpCodepage::Windows1252;
      else
        return usage("--codepage needs windows-1252 or windows-1251");
      // Steps over the value, which would otherwise be taken for the file name.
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
  // A given offset bypasses the locator, so a bare stream or a file without one can be read too.
  const Decoded decoded = offset ? decodeStream(file, *offset) : decodeProgram(file);
  // Without a locator, or with a data offset of 0 in it, there are no records to print, so the
  // error stands alone. This does not apply to an offset given by hand.
  if (!offset && (!decoded.locatorOffset || decoded.dataOffset == 0))
    return dataError(path + ": " + decoded.error);
  const std::string text = asJson ? dumpJson(decoded, codepage) : dumpText(decoded);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The dump of what could be read is already on stdout by now; the exit code and the line on
  // stderr tell a script that it is partial.
  if (!decoded.complete)
    return dataError(path + ": stops at offset " + std::to_string(decoded.errorOffset) + ": " +
                     decoded.error);
  return kOk;
}

// The stamp is applied to the copy in memory, and the file is written back just when that
// succeeded.
int stampFile(const std::string& path) {
  std::string error;
  Bytes file;
  if (!readFile(path, &file, &error)) return dataError(error);
  if (!stamp(file, &error)) return dataError(path + ": " + error);
  if (!writeFile(path, file, &error)) return dataError(error);
  return kOk;
}

// The value of an option that takes one, or nullopt (and a usage message) when it is missing.
std::optional<std::string> optionValue(const std::vector<std::string>& args, size_t* i) {
  // The index stays put when the value is missing. Nothing is printed here: the caller turns
  // nullopt into the usage message.
  if (*i + 1 >= args.size()) return std::nullopt;
  // Moves the caller's index onto the value, so its loop goes on behind it.
  return args[++*i];
}

// The options of scan and check about registry exports: --reg FILE.reg and --bits 32|64.
// True when `option` is one of them; *problem names a value it does not take.
bool exportOption(const std::string& option, const std::string& value,
                  std::vector<std::string>* regFiles, int* bits, const char** problem) {
  *problem = nullptr;
  if (option == "--reg") {
    // May be given several times; the files add up in the order given.
    regFiles->push_back(value);
  } else if (option == "--bits") {
    // A refused value still returns true, because the option itself was recognised. Callers
    // therefore have to look at *problem after a true result.
    if (value == "32" || value == "64")
      *bits = value == "32" ? 32 : 64;
    else
      *problem = "--bits needs 32 or 64";
  } else {
    return false;
  }
  return true;
}

// Collects the options into ScanOptions and hands them to scanTree. Arguments are sorted in three
// steps: the switch without a value, the tree, then the options that take a value.
int scan(const std::vector<std::string>& args) {
  ScanOptions o;
  const char* problem = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> v;
    // Handled before optionValue is called, which would swallow the next argument as its value.
    if (a == "--files-only") {
      o.filesOnly = true;
      continue;
    }
    if (a.empty() || a[0] != '-') {
      if (!o.tree.empty()) return usage("scan takes one tree");
      o.tree = a;
      continue;
    }
    // The value is fetched before the option's name is looked at, so an unknown option in last
    // place is reported as lacking a value. A value may itself start with a dash.
    if (!(v = optionValue(args, &i))) return usage((a + " needs a value").c_str());
    if (a == "--as") {
      o.as = *v;
    } else if (a == "--codepage") {
      o.codepage = *v;
      std::string ignored;
      // Called for its verdict on the code page name, so a wrong name is a usage error before the
      // tree is read. The converted text is dropped, and the null error pointer is allowed because
      // textInCodepage tests it.
      if (!textInCodepage("", o.codepage, &ignored, nullptr))
        return usage("--codepage needs ascii, latin1, windows-1251, windows-1252 or utf-8");
    } else if (a == "--product") {
      o.product = *v;
    } else if (a == "--extra") {
      o.extraPaths.push_back(*v);
    } else if (a == "--shortcut") {
      // The last backslash splits folder from file: C:\Start\Product.lnk gives C:\Start and
      // Product.lnk. Both parts must be non-empty, hence the refusal of a backslash in first or
      // last place.
      const size_t split = v->rfind('\\');
      if (split == std::string::npos || split == 0 || split + 1 == v->size())
        return usage("--shortcut needs the shortcut file's full path (C:\\...\\Product.lnk)");
      o.shortcuts.push_back({0, v->substr(0, split), "", v->substr(split + 1)});
    } else if (a == "--levels") {
      // The number belongs to the latest --shortcut, so the order of the two options matters.
      if (o.shortcuts.empty()) return usage("--levels follows the --shortcut it is for");
      // One digit is accepted. The cast is needed because isdigit is undefined for negative char
      // values.
      if (v->size() != 1 || !std::isdigit(static_cast<unsigned char>((*v)[0])))
        return usage("--levels needs a number 0..9");
      o.shortcuts.back().levels = static_cast<uint8_t>((*v)[0] - '0');
    } else if (exportOption(a, *v, &o.regFiles, &o.bits, &problem)) {
      if (problem) return usage(problem);
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (o.tree.empty() || o.as.empty()) return usage("scan needs a tree and --as FOLDER");
  std::string manifest, error;
  std::vector<std::string> notes;
  const bool ok = scanTree(o, &manifest, &notes, &error);
  // Printed before the result is tested, so the notes gathered ahead of a failure are shown too.
  for (const auto& note : notes) warn(note);
  if (!ok) return dataError(error);
  std::fwrite(manifest.data(), 1, manifest.size(), stdout);
  return kOk;
}

// Parses the manifest first and then looks for findings, so a broken manifest gives exit code 1
// and a readable one with findings gives 3.
int check(const std::vector<std::string>& args) {
  CheckOptions o;
  std::string manifestPath;
  const char* problem = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') {
      if (!manifestPath.empty()) return usage("check takes one manifest");
      manifestPath = a;
      continue;
    }
    // Every option of check takes a value, so it can be fetched before the name is compared.
    const std::optional<std::string> v = optionValue(args, &i);
    if (!v) return usage((a + " needs a value").c_str());
    if (a == "--tree") {
      o.tree = *v;
    } else if (a == "--as") {
      o.as = *v;
    } else if (exportOption(a, *v, &o.regFiles, &o.bits, &problem)) {
      if (problem) return usage(problem);
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (manifestPath.empty()) return usage("check needs a manifest");
  // The tree on disk means nothing without the folder it stands for, nor the folder without the
  // tree: both or neither.
  if (o.tree.empty() != o.as.empty()) return usage("--tree and --as go together");
  std::string error;
  Bytes manifestText;
  if (!readFile(manifestPath, &manifestText, &error)) return dataError(error);
  const std::string text(manifestText.begin(), manifestText.end());
  std::vector<Record> records;
  if (!parseManifest(text, &records, &error)) return dataError(manifestPath + ": " + error);
  std::vector<std::string> findings;
  // Gets the text as well as the records parsed from it. False means the check could not be
  // carried out, which is different from having findings.
  if (!checkManifest(text, records, o, &findings, &error)) return dataError(error);
  for (const auto& f : findings)
    std::printf("uninstpack: %s: %s\n", manifestPath.c_str(), f.c_str());
  // Findings are the command's result and go to stdout; a script can rely on the exit code alone.
  return findings.empty() ? kOk : kFindings;
}

// Takes the arguments without the program name and returns the exit code of the process.
int run(const std::vector<std::string>& args) {
  // No command is a usage error with code 2, while asking for help below prints the same text to
  // stdout and succeeds.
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
  if (command == "scan") return scan(rest);
  if (command == "check") return check(rest);
  if (command == "stamp") {
    if (rest.size() != 1) return usage("stamp takes one file");
    return stampFile(rest[0]);
  }
  return usage(("unknown command \"" + command + "\"").c_str());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on every platform: no line feed becomes a carriage return and line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // The last stop for exceptions from the libraries, such as a failed allocation or a JSON error
  // in dumpJson. They end as one line and exit code 1 instead of terminating the program.
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return dataError(e.what());
  }
}
