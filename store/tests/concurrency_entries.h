#pragma once

// The entries that the concurrency test's writers add, so that the test can
// check every one of them afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include "store/tests/test_support.h"

struct ConcurrencyEntry {
  std::u16string domain;
  std::u16string user;
  std::u16string password;
  std::vector<uint8_t> record;
};

inline ConcurrencyEntry MakeConcurrencyEntry(const std::string& tag, int i) {
  ConcurrencyEntry e;
  e.domain = ToUtf16(tag);
  e.user = ToUtf16(tag + "-" + std::to_string(i));
  e.password = ToUtf16("pw-" + tag + "-" + std::to_string(i));
  e.record = SampleRecord(static_cast<uint32_t>(i) * 31u + static_cast<uint32_t>(tag.size() * 7 + tag[0]));
  return e;
}
