// A message table for the data the tests pack, filled by the texts' names.
#ifndef DRAVELIX_TESTS_SUPPORT_MESSAGE_TABLE_H
#define DRAVELIX_TESTS_SUPPORT_MESSAGE_TABLE_H

#include <string>
#include <vector>

#include "uninstpack.h"

// Every text empty until set; it stands wherever the stream builder takes the texts.
class MessageTexts {
 public:
  MessageTexts& set(MessageIndex index, const std::string& text) {
    texts_[index] = text;
    return *this;
  }
  operator const std::vector<std::string>&() const { return texts_; }

 private:
  std::vector<std::string> texts_ = std::vector<std::string>(MSG_COUNT);
};

#endif
