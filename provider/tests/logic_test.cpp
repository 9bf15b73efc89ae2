// The provider's portable logic: reference counting, the packed logon, the
// logon built from a stored entry, the tile title and the default/auto-logon
// channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "provider/logon_builder.h"
#include "provider/logon_channel.h"
#include "provider/logon_packing.h"
#include "provider/ref_count.h"
#include "provider/signature_counter.h"
#include "provider/tile_text.h"
#include "provider/usage_flags.h"
#include "store/secret_protection.h"

namespace ostrel {
namespace {

TEST(RefCount, CountsUpAndDownAndNeverWrapsBelowZero) {
  RefCount refs;
  EXPECT_EQ(refs.Add(), 2u);
  EXPECT_EQ(refs.Drop(), 1u);
  EXPECT_EQ(refs.Drop(), 0u);
  EXPECT_EQ(refs.Drop(), 0u);  // an extra release leaves it dead
  EXPECT_EQ(refs.Current(), 0u);
}

// The block written out field by field, as Windows reads it.
std::vector<uint8_t> HandPacked(uint32_t type, const std::u16string& d, const std::u16string& u,
                                const std::u16string& p) {
  std::vector<uint8_t> block(56, 0);
  auto put = [&block](size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, type, 4);
  const size_t lengths[3] = {d.size() * 2, u.size() * 2, p.size() * 2};
  size_t offset = 56;
  for (int i = 0; i < 3; ++i) {
    put(8 + 16 * i, lengths[i], 2);
    put(10 + 16 * i, lengths[i], 2);
    put(16 + 16 * i, offset, 8);
    offset += lengths[i];
  }
  for (const std::u16string* text : {&d, &u, &p}) {
    for (char16_t c : *text) {
      block.push_back(static_cast<uint8_t>(c & 0xFF));
      block.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return block;
}

TEST(LogonPacking, MatchesTheLayoutForEveryShape) {
  struct Case {
    LogonMessageType type;
    std::u16string domain, user, password;
  };
  const Case cases[] = {
      {LogonMessageType::kInteractive, u"CORP", u"alice", u"S3cret pass!"},
      {LogonMessageType::kWorkstationUnlock, u"PC-1", u"bob", u"p"},
      {LogonMessageType::kInteractive, u"", u"carol", u""},  // empty domain and password
      {LogonMessageType::kInteractive, u"D\u00e9v", u"\u0436\u0435\u043d\u044f", u"\U0001F511key"},
  };
  for (const Case& c : cases) {
    size_t size = 0;
    ASSERT_TRUE(PackedLogonSize(c.domain, c.user, c.password, &size));
    EXPECT_EQ(size, 56 + 2 * (c.domain.size() + c.user.size() + c.password.size()));
    std::vector<uint8_t> block(size, 0xCC);
    PackLogon(c.type, c.domain, c.user, c.password, block.data());
    EXPECT_EQ(block, HandPacked(static_cast<uint32_t>(c.type), c.domain, c.user, c.password));
  }
}

// The 32-bit form, as a 32-bit program under WOW64 reads it: 4-byte
// pointers, no padding, the strings from byte 28.
std::vector<uint8_t> HandPacked32(uint32_t type, const std::u16string& d, const std::u16string& u,
                                  const std::u16string& p) {
  std::vector<uint8_t> block(28, 0);
  auto put = [&block](size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, type, 4);
  const size_t lengths[3] = {d.size() * 2, u.size() * 2, p.size() * 2};
  size_t offset = 28;
  for (int i = 0; i < 3; ++i) {
    put(4 + 8 * i, lengths[i], 2);
    put(6 + 8 * i, lengths[i], 2);
    put(8 + 8 * i, offset, 4);
    offset += lengths[i];
  }
  for (const std::u16string* text : {&d, &u, &p}) {
    for (char16_t c : *text) {
      block.push_back(static_cast<uint8_t>(c & 0xFF));
      block.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return block;
}

TEST(LogonPacking, The32BitLayoutForEveryShape) {
  // One block spelt out byte by byte, so the helper above is checked too.
  const std::vector<uint8_t> literal = {
      7, 0, 0, 0,                        // unlock
      4, 0, 4, 0, 28, 0, 0, 0,           // domain "CD" at 28
      2, 0, 2, 0, 32, 0, 0, 0,           // user "u" at 32
      4, 0, 4, 0, 34, 0, 0, 0,           // password "pw" at 34
      'C', 0, 'D', 0, 'u', 0, 'p', 0, 'w', 0};
  std::vector<uint8_t> block(literal.size(), 0xCC);
  size_t size = 0;
  ASSERT_TRUE(PackedLogonSize(u"CD", u"u", u"pw", &size, LogonLayout::k32));
  ASSERT_EQ(size, literal.size());
  PackLogon(LogonMessageType::kWorkstationUnlock, u"CD", u"u", u"pw", block.data(), LogonLayout::k32);
  EXPECT_EQ(block, literal);
  EXPECT_EQ(HandPacked32(7, u"CD", u"u", u"pw"), literal);

  struct Case {
    LogonMessageType type;
    std::u16string domain, user, password;
  };
  const Case cases[] = {
      {LogonMessageType::kInteractive, u"CORP", u"alice", u"S3cret pass!"},
      {LogonMessageType::kInteractive, u"", u"carol", u""},
      {LogonMessageType::kInteractive, u"D\u00e9v", u"\u0436\u0435\u043d\u044f", u"\U0001F511key"},
      {LogonMessageType::kInteractive, std::u16string(kMaxCountedStringUnits, u'd'), u"u", u"p"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(PackedLogonSize(c.domain, c.user, c.password, &size, LogonLayout::k32));
    EXPECT_EQ(size, 28 + 2 * (c.domain.size() + c.user.size() + c.password.size()));
    block.assign(size, 0xCC);
    PackLogon(c.type, c.domain, c.user, c.password, block.data(), LogonLayout::k32);
    EXPECT_EQ(block, HandPacked32(static_cast<uint32_t>(c.type), c.domain, c.user, c.password));
  }
  EXPECT_FALSE(PackedLogonSize(std::u16string(kMaxCountedStringUnits + 1, u'd'), u"u", u"p", &size,
                               LogonLayout::k32));
}

// Each of the three strings at the limit packs with a byte length of 0xFFFE;
// one unit more is refused (its length would not fit 16 bits).
TEST(LogonPacking, RefusesStringsLongerThanACountedString) {
  const std::u16string longest(kMaxCountedStringUnits, u'a');
  const std::u16string tooLong = longest + u"a";
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    std::u16string strings[3] = {u"d", u"u", u"p"};
    strings[which] = tooLong;
    size_t size = 0;
    EXPECT_FALSE(PackedLogonSize(strings[0], strings[1], strings[2], &size));
    strings[which] = longest;
    ASSERT_TRUE(PackedLogonSize(strings[0], strings[1], strings[2], &size));
    EXPECT_EQ(size, 56 + 2 * (kMaxCountedStringUnits + 2));
    std::vector<uint8_t> block(size, 0xCC);
    PackLogon(LogonMessageType::kInteractive, strings[0], strings[1], strings[2], block.data());
    EXPECT_EQ(block, HandPacked(2, strings[0], strings[1], strings[2]));
    EXPECT_EQ(block[8 + 16 * which], 0xFE);
    EXPECT_EQ(block[9 + 16 * which], 0xFF);
  }
}

std::vector<uint8_t> ProtectedPassword(const char16_t* password) {
  PasswordBlock block;
  EXPECT_TRUE(block.Fill(password));
  std::vector<uint8_t> blob;
  EXPECT_TRUE(ProtectSecret(block.data(), block.size(), true, blob));
  return blob;
}

void* Allocate(size_t size) { return std::malloc(size); }
void* FailAllocation(size_t) { return nullptr; }

TEST(LogonBuilder, PacksTheEntryWithItsPassword) {
  struct Case {
    std::u16string domain;
    std::u16string expectedDomain;
  };
  // An entry without a domain logs on to the computer.
  for (const Case& c : {Case{u"CORP", u"CORP"}, Case{u"", u"THISPC"}}) {
    uint8_t* block = nullptr;
    size_t size = 0;
    ASSERT_EQ(BuildPackedLogon(LogonMessageType::kInteractive, c.domain, u"alice", ProtectedPassword(u"pw 1"),
                               u"THISPC", Allocate, &block, &size),
              LogonBuildResult::kPacked);
    EXPECT_EQ(std::vector<uint8_t>(block, block + size),
              HandPacked(2, c.expectedDomain, u"alice", u"pw 1"));
    std::free(block);
  }
}

TEST(LogonBuilder, UnreadablePasswordGivesNoBlock) {
  std::vector<uint8_t> blob = ProtectedPassword(u"pw");
  blob[blob.size() / 2] ^= 0x5A;  // damaged
  const std::vector<std::vector<uint8_t>> bad = {blob, {}, {1, 2, 3}};
  for (const std::vector<uint8_t>& b : bad) {
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    size_t size = 1;
    EXPECT_EQ(BuildPackedLogon(LogonMessageType::kInteractive, u"D", u"u", b, u"PC", Allocate, &block, &size),
              LogonBuildResult::kPasswordUnreadable);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
  }
  uint8_t* block = nullptr;
  size_t size = 0;
  EXPECT_EQ(BuildPackedLogon(LogonMessageType::kInteractive, u"D", u"u", ProtectedPassword(u"pw"), u"PC",
                             FailAllocation, &block, &size),
            LogonBuildResult::kNoMemory);
}

TEST(TileTitle, ShowsTheDomainOnlyWhenItIsAnotherComputer) {
  struct Case {
    const char16_t* domain;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"", u"alice"},
      {u"PC-1", u"alice"},             // this computer
      {u"pc-1", u"pc-1\\alice"},       // letter case counts
      {u"CORP", u"CORP\\alice"},
  };
  for (const Case& c : cases) EXPECT_EQ(TileTitle(c.domain, u"alice", u"PC-1"), c.expected) << c.expected;
}

// Counts notifications and remembers the state each one found.
class RecordingSink : public ChangeSink {
 public:
  explicit RecordingSink(LogonChannel* channel = nullptr) : channel_(channel) {}
  void CredentialsChanged(uintptr_t context) override {
    ++count;
    lastContext = context;
    if (channel_ != nullptr) seen.push_back(channel_->Current());
  }
  int count = 0;
  uintptr_t lastContext = 0;
  std::vector<LogonChannel::State> seen;

 private:
  LogonChannel* channel_;
};

TEST(SignatureCounter, OnlyAHigherCounterPassesAndZeroCountsNothing) {
  struct Case {
    const char* name;
    bool hasStored;
    uint32_t stored;
    uint32_t received;
    CounterVerdict verdict;
  };
  const Case cases[] = {
      {"first logon records", false, 0, 5, CounterVerdict::kAccept},
      {"higher", true, 5, 6, CounterVerdict::kAccept},
      {"far higher", true, 5, 4294967295u, CounterVerdict::kAccept},
      {"same: copy or replay", true, 5, 5, CounterVerdict::kRefuse},
      {"lower", true, 5, 4, CounterVerdict::kRefuse},
      {"at the top, same", true, 4294967295u, 4294967295u, CounterVerdict::kRefuse},
      {"always-0 key, nothing stored", false, 0, 0, CounterVerdict::kUncounted},
      {"always-0 key, 0 stored", true, 0, 0, CounterVerdict::kUncounted},
      {"0 after a counting answer went backwards", true, 3, 0, CounterVerdict::kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSignatureCounter(c.hasStored, c.stored, c.received), c.verdict) << c.name;
  }
}

TEST(LogonChannel, SelectionDeselectionAndAnnouncements) {
  LogonChannel channel;
  auto sink = std::make_shared<RecordingSink>(&channel);
  channel.Advise(sink, 42);

  EXPECT_TRUE(channel.TakeDefault(1));  // not the default yet
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(sink->lastContext, 42u);
  EXPECT_FALSE(channel.TakeDefault(1));  // already the default: no notification
  EXPECT_EQ(sink->count, 1);

  channel.Announce(1, true);  // a watcher's completed authentication
  EXPECT_EQ(sink->seen.back().defaultIndex, 1);
  EXPECT_TRUE(sink->seen.back().autoLogon);
  EXPECT_TRUE(channel.TakeDefault(1));  // auto-logon set: the selection resets it
  EXPECT_FALSE(channel.Current().autoLogon);

  channel.ClearDefault();
  EXPECT_EQ(channel.Current().defaultIndex, LogonChannel::kNoDefault);
  const int before = sink->count;
  channel.ClearDefault();  // nothing set: no notification
  EXPECT_EQ(sink->count, before);

  channel.UnAdvise();
  channel.Announce(0, false);  // no sink: state changes, nobody told
  EXPECT_EQ(sink->count, before);
  EXPECT_EQ(channel.Current().defaultIndex, 0);
}

TEST(UsageFlags, TheCredentialsDialogsFlags) {
  constexpr int kLogon = 1, kCredUi = 4;
  struct Case {
    const char* name;
    int scenario;
    uint32_t flags;
    bool accepted, packageOnly, noTiles;
    LogonLayout layout;
  };
  const Case cases[] = {
      {"none", kCredUi, 0, true, false, false, LogonLayout::k64},
      {"check box and secure desktop", kCredUi, kCredUiCheckbox | kCredUiSecurePrompt, true, false, false,
       LogonLayout::k64},
      {"package only", kCredUi, kCredUiAuthPackageOnly, true, true, false, LogonLayout::k64},
      {"input credential only", kCredUi, kCredUiInCredOnly, true, false, true, LogonLayout::k64},
      {"32-bit caller", kCredUi, kCredUiPack32Wow | kCredUiAuthPackageOnly, true, true, false, LogonLayout::k32},
      {"plain text", kCredUi, kCredUiGeneric, false, false, false, LogonLayout::k64},
      {"plain text on the secure desktop", kCredUi, kCredUiGeneric | kCredUiSecurePrompt, false, false, false,
       LogonLayout::k64},
      {"package with input credential", kCredUi, kCredUiAuthPackageOnly | kCredUiInCredOnly, false, false, false,
       LogonLayout::k64},
      {"administrators", kCredUi, kCredUiEnumerateAdmins, false, false, false, LogonLayout::k64},
      {"current user", kCredUi, kCredUiEnumerateCurrentUser, false, false, false, LogonLayout::k64},
      {"unknown bits", kCredUi, 0x00400000, true, false, false, LogonLayout::k64},
      {"the logon screen's flags are not looked at", kLogon, kCredUiGeneric | kCredUiPack32Wow, true, false, false,
       LogonLayout::k64},
  };
  for (const Case& c : cases) {
    const UsageFlags got = InterpretUsageFlags(c.scenario, c.flags);
    EXPECT_EQ(got.accepted, c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_STRNE(got.refusal, "") << c.name;
      continue;
    }
    EXPECT_EQ(got.packageOnly, c.packageOnly) << c.name;
    EXPECT_EQ(got.noTiles, c.noTiles) << c.name;
    EXPECT_EQ(got.layout, c.layout) << c.name;
  }
}

// A sink that the host's UnAdvise releases while it is being called.
class UnadvisingSink : public ChangeSink {
 public:
  UnadvisingSink(LogonChannel& channel, bool* destroyed) : channel_(channel), destroyed_(destroyed) {}
  ~UnadvisingSink() override { *destroyed_ = true; }
  void CredentialsChanged(uintptr_t) override {
    channel_.UnAdvise();
    EXPECT_FALSE(*destroyed_);  // still held by the notification in progress
  }

 private:
  LogonChannel& channel_;
  bool* destroyed_;
};

TEST(LogonChannel, HoldsTheSinkAcrossANotification) {
  LogonChannel channel;
  bool destroyed = false;
  channel.Advise(std::make_shared<UnadvisingSink>(channel, &destroyed), 1);
  channel.Announce(0, true);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(channel.Advised());
}

}  // namespace
}  // namespace ostrel
