// The vendor's folder above a product's: "<Program Files>\<Maker>\<Product>", with the
// uninstaller in the product's folder, which the data lists as a directory entry, and the
// same shape under the application-data folders, where an extra path names the product's
// folder. The real program, packed and run under Wine: its self-deletion batch removes the
// product's folder and then the vendor's when nothing else is left in it; a run without
// the batch (/X) removes the vendor's folder when the uninstaller lies elsewhere; the dry
// run names the folders the real run tries.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/packed_program.h"
#include "uninstpack.h"

namespace {

using uninstpack::FileRec;

std::string shellFolder(int csidl) {
  char path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(NULL, csidl, NULL, 0, path)) ? path : "";
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The folders a log names with one of the line starts, lower case, without the detail.
std::set<std::string> foldersIn(const std::string& log, const std::vector<std::string>& starts) {
  std::set<std::string> folders;
  for (const std::string& line : linesOf(readText(log))) {
    for (const std::string& start : starts) {
      if (!startsWith(line, start)) continue;
      std::string subject = line.substr(start.size());
      const size_t detail = subject.rfind(" (");
      if (detail != std::string::npos && subject.back() == ')') subject.erase(detail);
      folders.insert(lower(subject));
    }
  }
  return folders;
}

// What the dry run says the run would try: every folder it would remove or keep, and
// those it leaves to the self-deletion.
std::set<std::string> foldersNamedByDryRun(const std::string& log) {
  return foldersIn(log,
                   {"would remove folder ", "would keep folder ", "would remove if empty folder "});
}

// What the run tried: every folder it removed, kept or handed to the self-deletion.
std::set<std::string> foldersTriedByRun(const std::string& log) {
  return foldersIn(log, {"removed folder ", "kept folder ", "scheduled folder "});
}

std::string joined(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

class VendorFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "the program's hidden window needs an X display";
    ASSERT_TRUE(temporaryScope_->made());
    ASSERT_FALSE(programFiles_.empty());
    ASSERT_FALSE(localData_.empty());
    ASSERT_FALSE(sharedData_.empty());
  }

  void TearDown() override {
    for (const std::string& folder :
         {maker_, localData_ + "\\" + vendor_, sharedData_ + "\\" + vendor_})
      if (!folder.empty() && exists(folder)) removeTree(folder);
  }

  // The product's files, and its folders as directory entries, each before its files.
  static std::vector<FileRec> productFiles(const std::string& product) {
    return {{product, ""},
            {product + "\\bin", ""},
            {product, "readme.txt"},
            {product + "\\bin", "app.dll"},
            {product + "\\bin", "app.exe"}};
  }

  // Lays the product out (its files holding their names) and packs the program with the
  // data: the program at `program`, extra paths as given.
  std::string layOut(const std::string& program, const std::vector<std::string>& extraPaths = {}) {
    for (const FileRec& file : productFiles(product_)) {
      EXPECT_TRUE(makeFolders(file.directory));
      if (!file.name.empty()) {
        EXPECT_TRUE(writeWholeFile(file.directory + "\\" + file.name, {'p'}));
      }
    }
    uninstpack::StreamBuilder stream;
    stream.messages(MessageTexts().set(MSG_TITLE, "Vendor Folder")).files(productFiles(product_));
    if (!extraPaths.empty()) stream.extraPaths(extraPaths);
    return packProgram(stub_, stream.end().bytes(), program);
  }

  // Runs the program and, with /Q, waits until its batch has done its work.
  void run(const std::string& program, const std::string& tail) {
    ProgramRun run = runProgram(program, tail);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    if (tail.find("/Q") != std::string::npos) {
      EXPECT_TRUE(waitFor([&] { return !exists(program) && batchFilesIn(temporary_).empty(); },
                          SELF_DELETION_LIMIT_MS))
          << "the self-deletion did not end";
    }
  }

  uninstpack::Bytes stub_ = readLinuxFile(DRAVELIX_PROGRAM);
  TempFolder folder_;
  std::string temporary_ = folder_.file("temp");
  std::unique_ptr<TemporaryFolderScope> temporaryScope_{new TemporaryFolderScope(temporary_)};
  std::string vendor_ = "Dravelix Maker " + std::to_string(GetCurrentProcessId());
  std::string programFiles_ = shellFolder(CSIDL_PROGRAM_FILES);
  std::string localData_ = shellFolder(CSIDL_LOCAL_APPDATA);
  std::string sharedData_ = shellFolder(CSIDL_COMMON_APPDATA);
  std::string maker_ = programFiles_.empty() ? "" : programFiles_ + "\\" + vendor_;
  std::string product_ = maker_ + "\\Product";
};

// The uninstaller in the product's folder: the file stage cannot remove that folder while
// the program runs, so the batch removes it, and after it the vendor's folder when it holds
// nothing else. Both are named in the log as handed to the self-deletion.
TEST_F(VendorFolderTest, TheBatchRemovesTheVendorsFolderWhenNothingElseIsInIt) {
  struct Row {
    const char* note;
    bool otherProduct;  // the vendor's folder holds another product
  };
  const Row rows[] = {{"nothing else in the vendor's folder", false},
                      {"another product in the vendor's folder", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::string other = maker_ + "\\Other Product\\keep.txt";
    if (row.otherProduct) {
      ASSERT_TRUE(makeFolders(maker_ + "\\Other Product"));
      ASSERT_TRUE(writeWholeFile(other, {'k'}));
    }
    const std::string program = layOut(product_ + "\\uninstall.exe");
    const std::string log =
        folder_.file(std::string("quiet ") + (row.otherProduct ? "2" : "1") + ".log");
    run(program, "/Q /L=\"" + log + "\"");
    EXPECT_FALSE(exists(product_));
    EXPECT_EQ(row.otherProduct, exists(maker_));
    EXPECT_EQ(row.otherProduct, exists(other));
    EXPECT_TRUE(exists(programFiles_));
    const std::set<std::string> scheduled = foldersIn(log, {"scheduled folder "});
    std::set<std::string> expected = {lower(product_)};
    if (!row.otherProduct) expected.insert(lower(maker_));
    EXPECT_EQ(expected, scheduled) << readText(log);
    if (exists(maker_)) removeTree(maker_);
  }
}

// Without the batch (/X) the uninstaller's own folder stays, and with it the vendor's. With
// the uninstaller elsewhere, the file stage removes the product's folder and the climbs of
// the install-folder stage, which start at folders that are gone by then, go on to the
// vendor's folder and remove it; the extra paths' climbs remove the vendor's folders under
// the user's and the shared application data. The folders that hold them stay.
TEST_F(VendorFolderTest, WithoutTheBatchTheClimbsRemoveTheVendorsFolders) {
  {
    SCOPED_TRACE("the uninstaller in the product's folder");
    const std::string program = layOut(product_ + "\\uninstall.exe");
    run(program, "/X");
    EXPECT_TRUE(exists(program));
    EXPECT_FALSE(exists(product_ + "\\bin"));
    EXPECT_TRUE(exists(product_));
    EXPECT_TRUE(exists(maker_));
    removeTree(maker_);
  }
  SCOPED_TRACE("the uninstaller elsewhere, and extra paths");
  const std::string local = localData_ + "\\" + vendor_;
  const std::string shared = sharedData_ + "\\" + vendor_;
  for (const std::string& file :
       {local + "\\Install Builder\\settings.ini", local + "\\Install Builder\\cache\\a.bin",
        shared + "\\Install Builder\\Logs\\run.log"}) {
    ASSERT_TRUE(makeFolders(file.substr(0, file.rfind('\\'))));
    ASSERT_TRUE(writeWholeFile(file, {'x'}));
  }
  const std::string program =
      layOut(folder_.file("uninstall.exe"),
             {"#LocalAppData#\\" + vendor_ + "\\Install Builder\\*.*",
              "#AllUsersAppData#\\" + vendor_ + "\\Install Builder\\Logs\\*.*"});
  run(program, "/X");
  EXPECT_FALSE(exists(maker_));
  EXPECT_FALSE(exists(local));
  EXPECT_FALSE(exists(shared));
  for (const std::string& stays : {programFiles_, localData_, sharedData_})
    EXPECT_TRUE(exists(stays)) << stays;
}

// The dry run names every folder the run then tries, and no other: the climbs' folders,
// and those the batch is handed (which it names as the self-deletion's).
TEST_F(VendorFolderTest, TheDryRunNamesTheFoldersTheRunTries) {
  struct Row {
    const char* note;
    bool elsewhere;    // the uninstaller lies outside the product's folder
    const char* tail;  // of the real run; the dry run adds /N
  };
  const Row rows[] = {{"the uninstaller in the product's folder, with its batch", false, "/Q"},
                      {"the uninstaller elsewhere, with extra paths, without a batch", true, "/X"}};
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    ++number;
    const std::string local = localData_ + "\\" + vendor_;
    std::vector<std::string> extraPaths;
    if (row.elsewhere) {
      ASSERT_TRUE(makeFolders(local + "\\Install Builder"));
      ASSERT_TRUE(writeWholeFile(local + "\\Install Builder\\settings.ini", {'x'}));
      extraPaths.push_back("#LocalAppData#\\" + vendor_ + "\\Install Builder\\*.*");
    }
    const std::string program =
        layOut(row.elsewhere ? folder_.file("uninstall" + std::to_string(number) + ".exe")
                             : product_ + "\\uninstall.exe",
               extraPaths);
    const std::string dryLog = folder_.file("dry " + std::to_string(number) + ".log");
    const std::string realLog = folder_.file("real " + std::to_string(number) + ".log");
    const std::string tail(row.tail);
    run(program, "/N " + (tail == "/X" ? tail + " " : "") + "/L=\"" + dryLog + "\"");
    EXPECT_TRUE(exists(product_ + "\\bin\\app.dll")) << "the dry run removed nothing";
    run(program, tail + " /L=\"" + realLog + "\"");
    EXPECT_FALSE(exists(maker_));
    const std::set<std::string> named = foldersNamedByDryRun(dryLog);
    const std::set<std::string> tried = foldersTriedByRun(realLog);
    EXPECT_EQ(tried, named) << "the run tried:\n"
                            << joined(tried) << "the dry run named:\n"
                            << joined(named);
    EXPECT_EQ(1u, named.count(lower(maker_))) << joined(named);
    if (!row.elsewhere) {
      // The batch's folders, by the lines of the self-deletion.
      const std::vector<std::string> dry = linesOf(readText(dryLog));
      for (const std::string& line :
           {std::string("would start self-deletion"),
            "would remove if empty folder " + product_ + " (self-deletion)",
            "would remove if empty folder " + maker_ + " (self-deletion)"}) {
        EXPECT_EQ(1, std::count(dry.begin(), dry.end(), line)) << line;
      }
    }
    if (row.elsewhere) {
      EXPECT_EQ(1u, named.count(lower(local))) << joined(named);
      EXPECT_FALSE(exists(local));
    }
  }
}

}  // namespace
