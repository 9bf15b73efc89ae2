// The logon builder leaves no copy of the unprotected password on the stack,
// whichever way it returns. The stack below the test's frame is cleared, the
// builder runs there, and the same stretch is then searched for the
// password's UTF-16LE bytes. Natively only: it looks at raw stack memory,
// which the sanitizers leave as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "provider/logon_builder.h"
#include "store/secret_protection.h"

namespace ostrel {
namespace {

// More than the builder's frames (two 2000-byte blocks and their red zones).
constexpr size_t kProbeBytes = 64 * 1024;

const char16_t kPassword[] = u"Residue-Probe-7f3a-\u00e9\u00e8-Tr0ub4dor&3";

// The password's bytes as they sit in a UTF-16LE block.
std::string PasswordBytes() {
  std::string bytes;
  for (const char16_t* p = kPassword; *p != 0; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xFF));
    bytes.push_back(static_cast<char>(*p >> 8));
  }
  return bytes;
}

__attribute__((noinline, no_sanitize_address)) void ClearStackBelow() {
  volatile unsigned char probe[kProbeBytes];
  for (size_t i = 0; i < kProbeBytes; ++i) probe[i] = 0;
  static_cast<void>(probe[0]);  // the stores are the point; this keeps them used
}

// True when the stretch of stack that ClearStackBelow cleared holds `pattern`.
// The probe is read as it was left on purpose: what is there is what the
// last calls left behind.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline, no_sanitize_address)) bool StackBelowHolds(const std::string& pattern) {
  volatile unsigned char probe[kProbeBytes];
  std::vector<unsigned char> copy(kProbeBytes);
  for (size_t i = 0; i < kProbeBytes; ++i) copy[i] = probe[i];
  const auto* begin = copy.data();
  const auto* end = begin + copy.size();
  const auto* needle = reinterpret_cast<const unsigned char*>(pattern.data());
  // Half the password is enough to count as a copy.
  return std::search(begin, end, needle, needle + pattern.size() / 2) != end;
}
#pragma GCC diagnostic pop

__attribute__((noinline)) LogonBuildResult Build(const std::u16string& user, const std::vector<uint8_t>& blob,
                                                 void* (*allocate)(size_t), std::vector<uint8_t>* packed) {
  uint8_t* block = nullptr;
  size_t size = 0;
  const LogonBuildResult result =
      BuildPackedLogon(LogonMessageType::kInteractive, u"CORP", user, blob, u"PC", allocate, &block, &size);
  if (block != nullptr) {
    packed->assign(block, block + size);
    std::free(block);
  }
  return result;
}

void* Allocate(size_t size) { return std::malloc(size); }
void* FailAllocation(size_t) { return nullptr; }

TEST(PasswordResidue, NoCopyIsLeftOnTheStackOnAnyPath) {
  const std::string pattern = PasswordBytes();
  std::vector<uint8_t> blob;
  {
    PasswordBlock password;
    ASSERT_TRUE(password.Fill(kPassword));
    ASSERT_TRUE(ProtectSecret(password.data(), password.size(), true, blob));
  }
  std::vector<uint8_t> damaged = blob;
  damaged[damaged.size() / 2] ^= 0x5A;
  const std::u16string tooLong(kMaxCountedStringUnits + 1, u'u');
  struct Case {
    const char* path;
    const std::u16string* user;
    const std::vector<uint8_t>* blob;
    void* (*allocate)(size_t);
    LogonBuildResult expected;
  };
  const std::u16string alice = u"alice";
  const Case cases[] = {
      {"packed", &alice, &blob, Allocate, LogonBuildResult::kPacked},
      {"user too long", &tooLong, &blob, Allocate, LogonBuildResult::kTooLong},
      {"no memory", &alice, &blob, FailAllocation, LogonBuildResult::kNoMemory},
      {"unreadable", &alice, &damaged, Allocate, LogonBuildResult::kPasswordUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> packed;
    ClearStackBelow();
    ASSERT_EQ(Build(*c.user, *c.blob, c.allocate, &packed), c.expected);
    EXPECT_FALSE(StackBelowHolds(pattern));
    if (c.expected == LogonBuildResult::kPacked) {
      // The check can see the password: the packed block holds it.
      const std::string block(packed.begin(), packed.end());
      EXPECT_NE(block.find(pattern), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ostrel
