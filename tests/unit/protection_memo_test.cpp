// The protection answers a stage keeps: each is the answer of the full test, whatever the
// spelling, however many paths the memo has seen, and with or without its memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "folders/protected_folders.h"
#include "folders/protection_memo.h"
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "folder_tree.h"
#include "support.h"

namespace {

int freshAnswer(const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
  return isProtectedRemovalTarget(buffer);
}

int askOnce(ProtectionMemo* memo, const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  EXPECT_TRUE(copyText(buffer, sizeof buffer, path.c_str()));
  const int answer = testProtectionOnce(memo, buffer);
  EXPECT_EQ(path, std::string(buffer)) << "the path is given back as it came";
  return answer;
}

std::string shortName(const std::string& path) {
  char buffer[PATH_BUFFER_SIZE];
  DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? buffer : "";
}

class ProtectionMemoTest : public ::testing::Test {
 protected:
  // A folder of ours with a long name, made the Common Files folder: protected under its
  // own name, its short name and every spelling the full test resolves.
  void SetUp() override {
    runState.isNt = 1;
    protected_ = own_.path() + "\\Protected Folder Of Ours";
    ASSERT_TRUE(makeTree(own_.path(), {"Protected Folder Of Ours\\"}));
    ASSERT_TRUE(commonFiles_.set(protected_));
  }

  RunStateScope state_;
  TempFolder own_;
  RegistryValueScope commonFiles_{HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, "CommonFilesDir"};
  std::string protected_;
};

// Every spelling of our folder and of a few others, and more folders than the memo's first
// room holds.
std::vector<std::string> manyPaths(const std::string& protectedFolder, const std::string& own) {
  const std::string shortForm = shortName(protectedFolder);
  EXPECT_NE("", shortForm);
  EXPECT_NE(protectedFolder, shortForm) << "the folder's short name must differ to resolve it";
  std::vector<std::string> paths = {protectedFolder,
                                    protectedFolder + "\\",
                                    protectedFolder + "\\.",
                                    protectedFolder + "\\Sub",
                                    protectedFolder + "\\Sub\\..",
                                    protectedFolder.substr(0, protectedFolder.size() - 1),
                                    shortForm,
                                    own,
                                    windowsFolderPath(),
                                    systemFolderPath(),
                                    "C:\\",
                                    "C:"};
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "\\f%04d", i);
    paths.push_back(own + name);
  }
  return paths;
}

// Asks the memo about every path: each answer, and each recalled under another case, is
// the full test's. Then counts the paths it still knows (with their answers checked) and
// the ones it forgot.
void askAll(ProtectionMemo* memo, const std::vector<std::string>& paths, int* kept,
            int* forgotten) {
  std::vector<int> fresh;
  int protectedCount = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    fresh.push_back(freshAnswer(path));
    protectedCount += fresh.back();
    EXPECT_EQ(-1, recallProtection(memo, (path + "x").c_str())) << "never asked";
    EXPECT_EQ(fresh.back(), askOnce(memo, path));
    EXPECT_EQ(fresh.back(), recallProtection(memo, upper(path).c_str()));
    EXPECT_EQ(fresh.back(), recallProtection(memo, lower(path).c_str()));
  }
  EXPECT_EQ(9, protectedCount) << "five spellings of our folder, Windows, System, two roots";
  *kept = *forgotten = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const int recalled = recallProtection(memo, paths[i].c_str());
    if (recalled == -1) {
      ++*forgotten;
    } else {
      ++*kept;
      EXPECT_EQ(fresh[i], recalled) << paths[i];
    }
  }
}

// The memo grows with the paths: a large product's stage keeps every answer, so that it
// neither climbs nor logs a folder twice.
TEST_F(ProtectionMemoTest, EveryAnswerIsTheFullTestsUnderEverySpellingAndEveryOneIsKept) {
  ProtectedFolderSnapshot snapshot;
  ProtectionMemo memo;
  int kept = 0, forgotten = 0;
  const std::vector<std::string> paths = manyPaths(protected_, own_.path());
  askAll(&memo, paths, &kept, &forgotten);
  EXPECT_EQ(static_cast<int>(paths.size()), kept);
  EXPECT_EQ(0, forgotten);
}

// A memo whose memory cannot grow beyond its first room forgets and starts again part-way,
// and still answers as the full test does.
TEST_F(ProtectionMemoTest, AMemoThatCannotGrowForgetsAndStillAnswersRight) {
  ProtectedFolderSnapshot snapshot;
  const std::vector<std::string> paths = manyPaths(protected_, own_.path());
  ProtectionMemo memo;
  int kept = 0, forgotten = 0;
  {
    // Its first table and first texts, and nothing more.
    HeapFailureScope noGrowth(2);
    askAll(&memo, paths, &kept, &forgotten);
  }
  EXPECT_GT(kept, 0) << "the latest paths are kept";
  EXPECT_GT(forgotten, 0) << "it forgot the first ones";
  EXPECT_LT(kept, 256) << "it kept no more than its first room";
}

// A memo keeps its answers while it lives, also when the platform changes meanwhile; the
// next one asks again.
TEST_F(ProtectionMemoTest, KeepsItsAnswersOnlyWhileItLives) {
  {
    ProtectionMemo memo;
    EXPECT_EQ(0, askOnce(&memo, own_.path()));
    ASSERT_TRUE(commonFiles_.set(own_.path()));
    EXPECT_EQ(0, recallProtection(&memo, own_.path().c_str()));
  }
  ProtectionMemo next;
  EXPECT_EQ(-1, recallProtection(&next, own_.path().c_str()));
  EXPECT_EQ(1, askOnce(&next, own_.path()));
}

TEST_F(ProtectionMemoTest, WithoutItsMemoryEveryAnswerComesFromTheFullTest) {
  HeapFailureScope noMemory(0);
  ProtectionMemo memo;
  EXPECT_EQ(1, askOnce(&memo, protected_));
  EXPECT_EQ(0, askOnce(&memo, own_.path()));
  EXPECT_EQ(-1, recallProtection(&memo, protected_.c_str()));
}

}  // namespace
