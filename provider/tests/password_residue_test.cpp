// The logon builder leaves no copy of the unprotected password on the stack,
// whichever way it returns, and the attach scan none of an unprotected
// registration record. The stack below the test's frame is cleared, the code
// runs there, and the same stretch is then searched for the secret's bytes. Natively only: it looks at raw stack memory,
// which the sanitizers leave as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "provider/attach_scan.h"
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

// The record's bytes: a pattern the stack holds only where a record was.
std::string RecordBytes() {
  std::string bytes(kWatcherRecordSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>("Record-Probe-91c2"[i % 17]);
  return bytes;
}

// A site whose one entry opens to the probe record.
class RecordSite : public ScanSite {
 public:
  std::u16string FindKeyPath() override { return u"key"; }
  std::vector<ScanEntry> Entries() override { return {ScanEntry{{1}, static_cast<int>(kWatcherRecordSize)}}; }
  bool UnprotectRecord(const std::vector<uint8_t>&, uint8_t* record, size_t length) override {
    const std::string bytes = RecordBytes();
    std::memcpy(record, bytes.data(), std::min(length, bytes.size()));
    return true;
  }
  bool WatcherBusy() override { return false; }
  int32_t CurrentDefault() override { return -1; }
  void Announce(int32_t) override {}
};

// A key that holds no entry and keeps nothing it was shown.
class NotMineKey : public ScanKey {
 public:
  HandleCheck Check(const std::u16string&, const uint8_t*) override {
    ++checks;
    return HandleCheck::kNotMine;
  }
  void Close() override {}
  void Abort() override {}
  void ResetAbort() override {}
  int checks = 0;
};

__attribute__((noinline)) void ScanOnce(KeyAttachScan& scan) { scan.Pass(); }

TEST(RecordResidue, TheScanLeavesNoRecordOnTheStack) {
  auto key = std::make_unique<NotMineKey>();
  NotMineKey* asked = key.get();
  KeyAttachScan scan(std::move(key), std::make_shared<RecordSite>(), std::make_shared<AttachmentLog>());
  ClearStackBelow();
  ScanOnce(scan);
  EXPECT_EQ(asked->checks, 1);
  EXPECT_FALSE(StackBelowHolds(RecordBytes()));
}

}  // namespace
}  // namespace ostrel
