// The action log of a test: opened on a file of its own for the length of a scope, and
// read back as lines once the stage has run, with the test folder's path written "<R>".
#ifndef DRAVELIX_TESTS_ACTION_LOG_FILE_H
#define DRAVELIX_TESTS_ACTION_LOG_FILE_H

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/action_log.h"
#include "support.h"

class ActionLogFile {
 public:
  ActionLogFile() : path_(folder_.file("actions.log")) {
    EXPECT_EQ(1, openActionLog(path_.c_str())) << "the log cannot be opened at " << path_;
  }
  ~ActionLogFile() { closeActionLog(); }
  ActionLogFile(const ActionLogFile&) = delete;
  ActionLogFile& operator=(const ActionLogFile&) = delete;

  // Closes the log and gives its lines, each occurrence of `root` (in any case of its
  // ASCII letters) written "<R>".
  std::vector<std::string> lines(const std::string& root) {
    closeActionLog();
    std::vector<std::string> lines = linesOf(readText(path_));
    for (std::string& line : lines) {
      const std::string folded = lower(line), rootFolded = lower(root);
      for (size_t at = folded.rfind(rootFolded); !root.empty() && at != std::string::npos;
           at = at == 0 ? std::string::npos : folded.rfind(rootFolded, at - 1))
        line.replace(at, root.size(), "<R>");
    }
    return lines;
  }

 private:
  TempFolder folder_;
  std::string path_;
};

#endif
