// The action logs of three products, pinned line for line. Each product is removed by the
// real program after a dry run of it; both logs must be the files committed in
// tests/e2e/logs/ (<product>-dry.log and <product>-run.log), with only the parts that
// differ from run to run replaced by placeholders (normalised() below names them all):
//   every-outcome  the product of log_and_dry_run_test whose entries meet every outcome of
//                  every stage; /N, then /X answering its read-only question No
//   acceptance     tests/fixtures/acceptance-product.json as acceptance_product lays it
//                  out, run from its own folder; /N, then /Q
//   sample         the demo's product (tests/fixtures/sample-product.json with the details
//                  in tests/fixtures/install-details/), run from its own folder; /N, then
//                  /Q answering every question Yes
// The dry run must also predict the real one: every "removed <kind> <subject>" of the run
// has its "would remove <kind> <subject>" in the dry run's log and the other way round,
// except a folder the dry run names as "would remove if empty", which the run may remove
// or keep, and the gaps listed in KNOWN_GAPS.
//
// When a line changes on purpose, write the expected files afresh from a run, then read
// the change through (git diff tests/e2e/logs) before committing it:
//   DRAVELIX_WRITE_EXPECTED_LOGS=1 ctest --test-dir "$DRAVELIX_BUILD/x86_64" -R log_goldens
// With the variable set to 1 the test writes the files instead of comparing with them, and
// says so in its output; everything else it checks as always.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "log_fixtures.h"
#include "support/files.h"
#include "support/packed_program.h"
#include "support/registry.h"
#include "uninstpack.h"

namespace {

const std::string ACCEPTANCE_FOLDER = "C:\\Program Files\\Kestrel Mapper";
const std::string SAMPLE_FOLDER = "C:\\Program Files\\Sample Editor";
#define SAMPLE_PAGE "https://www.example.com/sample-editor/uninstalled"

// A pair of lines that the dry run and the real run do not agree on, known today: the
// product, the line of the log that has no counterpart ("removed ..." of the run or
// "would remove ..." of the dry run, normalised), and why.
struct PredictionGap {
  const char* product;
  const char* line;
  const char* why;
};
const std::vector<PredictionGap> KNOWN_GAPS = {
    {"every-outcome", "would remove file <test>\\product\\readonly\\notes.txt",
     "the dry run names what a Yes to the read-only question would remove; the run was "
     "answered No and declined the file"},
    {"sample", "would remove component C:\\Program Files\\Sample Editor\\Plugins\\SpellCheck.dll",
     "the dry run does not start the registration tool, which fails on the sample's plug-in "
     "(a text file, as the demo lays it out): the run logs it as failed (error 3)"},
    {"every-outcome", "would remove folder <test>\\product\\readonly",
     "the folder that the declined read-only file keeps: with a Yes it would be empty"},
};

// A text of a run and the placeholder that stands for it in the committed logs.
struct Placeholder {
  std::string text;
  std::string name;
};

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string environment(const char* name) {
  char value[32767];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}

// The line with every placeholder's text (letter case aside, as the platform spells
// paths) replaced by its name, in the order given, and the numbers of the platform line
// (the version the platform reports) replaced by theirs.
std::string normalised(std::string line, const std::vector<Placeholder>& placeholders) {
  for (const Placeholder& placeholder : placeholders) {
    if (placeholder.text.empty()) continue;
    const std::string from = lower(placeholder.text);
    for (size_t at = lower(line).find(from); at != std::string::npos;
         at = lower(line).find(from, at + placeholder.name.size()))
      line.replace(at, from.size(), placeholder.name);
  }
  static const std::regex PLATFORM("^platform Windows [0-9]+\\.[0-9]+ build [0-9]+ \\(NT\\), ");
  return std::regex_replace(line, PLATFORM, "platform Windows <version> build <build> (NT), ",
                            std::regex_constants::format_first_only);
}

std::vector<std::string> normalisedLines(const LogFile& log,
                                         const std::vector<Placeholder>& placeholders) {
  std::vector<std::string> lines;
  for (const std::string& line : log.lines) lines.push_back(normalised(line, placeholders));
  return lines;
}

// The lines of a committed file (LF or CR LF ends); none when it cannot be read.
std::vector<std::string> committedLines(const std::string& path) {
  const std::string text = readText(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The differences of two logs, line by line along their longest common run of lines:
// "-" a line only the expected file has, "+" one only the log has, with the line numbers
// of each and two lines of context around every change.
std::string lineDiff(const std::vector<std::string>& expected,
                     const std::vector<std::string>& logged) {
  const size_t n = expected.size(), m = logged.size();
  // common[i][j]: the longest common run of expected[i..] and logged[j..].
  std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = expected[i] == logged[j] ? common[i + 1][j + 1] + 1
                                              : std::max(common[i + 1][j], common[i][j + 1]);
  struct Step {
    char kind;  // ' ', '-' or '+'
    size_t expectedLine, loggedLine;
    const std::string* text;
  };
  std::vector<Step> steps;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && expected[i] == logged[j]) {
      steps.push_back({' ', i + 1, j + 1, &expected[i]});
      ++i, ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      steps.push_back({'-', i + 1, 0, &expected[i]});
      ++i;
    } else {
      steps.push_back({'+', 0, j + 1, &logged[j]});
      ++j;
    }
  }
  // Each change is shown with two lines of context on either side.
  std::vector<bool> shown(steps.size(), false);
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].kind == ' ') continue;
    for (size_t s = k < 2 ? 0 : k - 2; s < steps.size() && s <= k + 2; ++s) shown[s] = true;
  }
  std::string text = "  (- expected only, + logged only; line numbers: expected, logged)\n";
  for (size_t s = 0; s < steps.size(); ++s) {
    if (!shown[s]) {
      if (s == 0 || shown[s - 1]) text += "  ...\n";
      continue;
    }
    char numbers[32];
    snprintf(numbers, sizeof numbers, "%4s %4s",
             steps[s].expectedLine ? std::to_string(steps[s].expectedLine).c_str() : "",
             steps[s].loggedLine ? std::to_string(steps[s].loggedLine).c_str() : "");
    text += std::string("  ") + steps[s].kind + " " + numbers + " | " + *steps[s].text + "\n";
  }
  return text;
}

// The log's lines, normalised, are those of the committed file tests/e2e/logs/<name>.log;
// with DRAVELIX_WRITE_EXPECTED_LOGS=1 they are written there instead.
void expectAsCommitted(const std::string& name, const std::vector<std::string>& lines) {
  const std::string path = std::string("Z:") + LOGS_DIR + "/" + name + ".log";
  if (environment("DRAVELIX_WRITE_EXPECTED_LOGS") == "1") {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    EXPECT_TRUE(writeWholeFile(path, uninstpack::Bytes(text.begin(), text.end()))) << path;
    printf("wrote %s (%zu lines)\n", path.c_str(), lines.size());
    return;
  }
  const std::vector<std::string> expected = committedLines(path);
  ASSERT_FALSE(expected.empty()) << "no expected log at " << path
                                 << " (DRAVELIX_WRITE_EXPECTED_LOGS=1 writes it)";
  EXPECT_TRUE(expected == lines) << "the log differs from " << LOGS_DIR << "/" << name << ".log:\n"
                                 << lineDiff(expected, lines);
}

// The lines of the two logs that have no counterpart in the other (see the top).
std::vector<std::string> predictionGaps(const std::vector<std::string>& dry,
                                        const std::vector<std::string>& run) {
  const std::string REMOVED = "removed ", WOULD = "would remove ", IF_EMPTY = "if empty ";
  std::set<std::string> removed, wouldRemove, ifEmptyFolders;
  for (const std::string& line : run)
    if (startsWith(line, REMOVED)) removed.insert(line.substr(REMOVED.size()));
  for (const std::string& line : dry) {
    if (!startsWith(line, WOULD)) continue;
    const std::string what = line.substr(WOULD.size());
    if (!startsWith(what, IF_EMPTY))
      wouldRemove.insert(what);
    else if (startsWith(what, IF_EMPTY + "folder "))
      ifEmptyFolders.insert(what.substr(IF_EMPTY.size()));
  }
  std::vector<std::string> gaps;
  for (const std::string& line : run) {
    if (!startsWith(line, REMOVED)) continue;
    const std::string what = line.substr(REMOVED.size());
    if (!wouldRemove.count(what) && !(startsWith(what, "folder ") && ifEmptyFolders.count(what)))
      gaps.push_back(line);
  }
  for (const std::string& line : dry) {
    if (startsWith(line, WOULD) && wouldRemove.count(line.substr(WOULD.size())) &&
        !removed.count(line.substr(WOULD.size())))
      gaps.push_back(line);
  }
  return gaps;
}

void expectDryRunPredictsRun(const std::string& product, const std::vector<std::string>& dry,
                             const std::vector<std::string>& run) {
  const std::vector<std::string> gaps = predictionGaps(dry, run);
  std::set<std::string> known;
  for (const PredictionGap& gap : KNOWN_GAPS) {
    if (gap.product != product) continue;
    known.insert(gap.line);
    EXPECT_NE(gaps.end(), std::find(gaps.begin(), gaps.end(), gap.line))
        << "the dry run now predicts the run here; remove this gap from KNOWN_GAPS: " << gap.line;
  }
  for (const std::string& gap : gaps) {
    EXPECT_TRUE(known.count(gap)) << (startsWith(gap, "removed ")
                                          ? "the dry run did not say it would remove this: "
                                          : "the run did not remove what the dry run named: ")
                                  << gap;
  }
}

class LogGoldens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "the program's hidden window needs an X display";
    ASSERT_TRUE(temporaryScope_->made());
  }

  // What stands for the parts of a run's lines that differ from run to run: the test's
  // folder (the temporary folder of the run is in it), the user's profile, the process id
  // in the test's registry key, and what the caller adds in front.
  std::vector<Placeholder> placeholders(std::vector<Placeholder> first = {}) const {
    first.push_back({folder_.path(), "<test>"});
    first.push_back({environment("USERPROFILE"), "<profile>"});
    first.push_back({key_, "Software\\DravelixLogGoldens-<pid>"});
    return first;
  }

  // Runs the program to its end, answering its boxes with `box` and its read-only
  // questions with `question`; its exit code.
  static DWORD runAnswering(const std::string& program, const std::string& tail, int box,
                            int question) {
    ChildProcess child;
    if (!child.start(program, tail)) {
      ADD_FAILURE() << "cannot start " << program;
      return NOT_ENDED;
    }
    BoxWatcher boxes(child.id(), box);
    QuestionWatcher questions(child.id(), question);
    DWORD exitCode = NOT_ENDED;
    EXPECT_TRUE(child.wait(RUN_LIMIT_MS, &exitCode)) << "no end within the time limit";
    return exitCode;
  }

  // The dry run, then the real run with `tail`, each with its log; both logs pinned and
  // the one predicting the other.
  void expectPinnedRuns(const std::string& product, const std::string& program,
                        const std::string& tail, int answer,
                        const std::vector<Placeholder>& placeholders) {
    const std::string dryPath = folder_.file("dry run.log"), runPath = folder_.file("run.log");
    ProgramRun dryRun = runProgram(program, "/N /L=\"" + dryPath + "\"");
    EXPECT_EQ(0u, dryRun.exitCode);
    EXPECT_TRUE(dryRun.boxes.empty()) << "a dry run is quiet";
    EXPECT_EQ(0u, runAnswering(program, tail + " /L=\"" + runPath + "\"", answer, answer));
    const LogFile dry = readLog(dryPath), run = readLog(runPath);
    ASSERT_TRUE(dry.found && run.found);
    EXPECT_TRUE(dry.wholeLines) << dry.text;
    EXPECT_TRUE(run.wholeLines) << run.text;
    const std::vector<std::string> dryLines = normalisedLines(dry, placeholders);
    const std::vector<std::string> runLines = normalisedLines(run, placeholders);
    expectAsCommitted(product + "-dry", dryLines);
    expectAsCommitted(product + "-run", runLines);
    expectDryRunPredictsRun(product, dryLines, runLines);
  }

  // A run from the product's folder has deleted itself: the program and the batch file
  // have gone.
  void expectSelfDeleted(const std::string& program) {
    EXPECT_TRUE(waitFor([&] { return !exists(program) && batchFilesIn(temporary_).empty(); },
                        SELF_DELETION_LIMIT_MS))
        << "program " << exists(program) << ", batch files " << batchFilesIn(temporary_).size();
  }

  uninstpack::Bytes stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_{new TemporaryFolderScope(temporary_)};
  std::string key_ = "Software\\DravelixLogGoldens-" + std::to_string(GetCurrentProcessId());
};

TEST_F(LogGoldens, EveryOutcomeProduct) {
  EveryOutcomeProduct laid;
  ASSERT_TRUE(layEveryOutcomeProduct(folder_, key_, stub_, &laid));
  // The program sits in the test's own folder, whose parent, the user's temporary folder,
  // the self-deletion names only while it holds nothing else: a folder of its own beside
  // the test's keeps that from depending on what the tests that run alongside leave there.
  // (Made by its path: the temporary folder the test sets for the runs lies inside.)
  const std::string beside = folder_.path() + "-beside";
  EXPECT_TRUE(CreateDirectoryA(beside.c_str(), NULL)) << beside;
  struct RemovedAfter {
    std::string path;
    ~RemovedAfter() { RemoveDirectoryA(path.c_str()); }
  } besideGoes{beside};
  // Held open by the test, sharing nothing, through both runs: a file another process uses.
  HANDLE holder = CreateFileA(laid.held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  EXPECT_NE(INVALID_HANDLE_VALUE, holder);
  // The directory of 250 characters first: the rest of it is as long as the test's folder
  // is short.
  expectPinnedRuns(
      "every-outcome", laid.program, "/X", IDNO,
      placeholders({{laid.longFolder, "<test>\\product\\<folder of a 250-character path>"}}));
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  removeEveryOutcomeKeys(key_);
}

// The acceptance product with a real pre-uninstall program (the recorder) and a finishing
// page that the recorder opens.
TEST_F(LogGoldens, AcceptanceProduct) {
  const std::string record = folder_.file("record.txt");
  SetEnvironmentVariableA("DRAVELIX_RECORD", record.c_str());
  registerAcceptancePageType(RECORDER_PROGRAM);
  std::string outcome;
  EXPECT_TRUE(runFixtureProgram(ACCEPTANCE_PRODUCT, "lay \"Z:" COMPONENT_RETURNS "\"", &outcome))
      << "lay: " << outcome;
  if (!HasFailure()) {
    EXPECT_TRUE(CopyFileA("Z:" RECORDER_PROGRAM, (ACCEPTANCE_FOLDER + "\\Bin\\prepare.exe").c_str(),
                          FALSE));
    const std::string program = packProgram(stub_, manifestStream(ACCEPTANCE_MANIFEST),
                                            ACCEPTANCE_FOLDER + "\\uninstall.exe");
    expectPinnedRuns("acceptance", program, "/Q", IDOK, placeholders());
    expectSelfDeleted(program);
  }
  EXPECT_TRUE(runFixtureProgram(ACCEPTANCE_PRODUCT, "clean", &outcome)) << "clean: " << outcome;
  removeAcceptancePageType();
  SetEnvironmentVariableA("DRAVELIX_RECORD", NULL);
}

// The demo's product, laid out as scripts/demo lays it out.
TEST_F(LogGoldens, SampleProduct) {
  // The page is a web address, opened by the platform's handler of https: meanwhile the
  // recorder stands in for the browser (the handler is put back at the end).
  const std::string record = folder_.file("record.txt");
  SetEnvironmentVariableA("DRAVELIX_RECORD", record.c_str());
  RegistryValueScope browser(HKEY_CLASSES_ROOT, "https\\shell\\open\\command", "");
  ASSERT_TRUE(browser.set("\"Z:" RECORDER_PROGRAM "\" page \"%1\""));
  const std::string data = "\"Z:" SAMPLE_MANIFEST "\" \"Z:" SAMPLE_DETAILS "\"";
  const std::string packed =
      packProgram(stub_, manifestStream(SAMPLE_MANIFEST), folder_.file("sample.exe"));
  std::string outcome;
  EXPECT_TRUE(runFixtureProgram(
      ACCEPTANCE_PRODUCT,
      "clean-manifest " + data + " lay-manifest " + data + " \"" + packed + "\"", &outcome))
      << "lay-manifest: " << outcome;
  if (!HasFailure()) {
    const std::string program = SAMPLE_FOLDER + "\\uninstall.exe";
    expectPinnedRuns("sample", program, "/Q", IDYES, placeholders());
    expectSelfDeleted(program);
    EXPECT_TRUE(waitFor(
        [&] {
          for (const RecorderStart& start : readRecorderStarts(record))
            if (start.line.find("page \"" SAMPLE_PAGE "\"") != std::string::npos) return true;
          return false;
        },
        20000))
        << "the page was not opened by its handler:\n"
        << readText(record);
  }
  EXPECT_TRUE(runFixtureProgram(ACCEPTANCE_PRODUCT, "clean-manifest " + data, &outcome))
      << "clean-manifest: " << outcome;
  SetEnvironmentVariableA("DRAVELIX_RECORD", NULL);
}

}  // namespace
