// The one-shot confirmation a verified touch gives: which tiles may take it,
// what voids it, that it serves exactly one logon, and its expiry (an
// injected clock, so the limit is checked to the tick). Also the users-file
// stamp it is bound to.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/scratch_files.h"
#include "provider/key_presence.h"
#include "provider/logon_channel.h"
#include "provider/users_file_stamp.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// A channel whose clock the test moves.
struct ChannelRig {
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  LogonChannel channel{[this] { return now; }};
  UsersFileStamp file = Stamp(1);

  static UsersFileStamp Stamp(uint8_t seed) {
    UsersFileStamp stamp;
    stamp.path = u"users.xml";
    stamp.digest.fill(seed);
    stamp.valid = true;
    return stamp;
  }

  // A tile for `index` made now from `file`; its claim.
  uint64_t Tile(int32_t index) { return channel.Claim(index, file); }
  ClaimVerdict Serialize(uint64_t claim, uint32_t* counter = nullptr) {
    uint32_t ignored = 0;
    return channel.Consume(claim, file, counter != nullptr ? counter : &ignored);
  }
};

class CountingSink : public ChangeSink {
 public:
  void CredentialsChanged(uintptr_t) override { ++count; }
  int count = 0;
};

TEST(Confirmation, OneTouchServesOneLogonOfItsOwnEntry) {
  ChannelRig rig;
  auto sink = std::make_shared<CountingSink>();
  rig.channel.Advise(sink, 7);
  EXPECT_EQ(rig.Serialize(rig.Tile(1)), ClaimVerdict::kNoClaim);  // no touch yet

  rig.channel.Confirm(1, rig.file, 41);
  EXPECT_EQ(sink->count, 1);
  EXPECT_TRUE(rig.channel.Current().autoLogon);
  EXPECT_EQ(rig.Tile(0), 0u) << "another entry's tile takes nothing";
  EXPECT_EQ(rig.channel.Claim(1, ChannelRig::Stamp(2)), 0u) << "a tile made from another file takes nothing";

  const uint64_t claim = rig.Tile(1);
  const uint64_t sibling = rig.Tile(1);  // the same entry enumerated again
  ASSERT_NE(claim, 0u);
  EXPECT_EQ(sibling, claim);
  EXPECT_TRUE(rig.channel.Holds(claim));
  uint32_t counter = 0;
  EXPECT_EQ(rig.Serialize(claim, &counter), ClaimVerdict::kGranted);
  EXPECT_EQ(counter, 41u);
  EXPECT_FALSE(rig.channel.Current().autoLogon) << "the request is spent with its confirmation";
  EXPECT_EQ(rig.Serialize(claim), ClaimVerdict::kSpent) << "a second serialization";
  EXPECT_EQ(rig.Serialize(sibling), ClaimVerdict::kSpent);
  EXPECT_FALSE(rig.channel.Holds(claim));
  EXPECT_EQ(rig.Tile(1), 0u);
}

TEST(Confirmation, ExpiresExactlyAtItsLifetime) {
  ChannelRig rig;
  rig.channel.Confirm(0, rig.file, 0);
  const uint64_t claim = rig.Tile(0);
  rig.now += kConfirmationLifetime - std::chrono::nanoseconds(1);
  EXPECT_TRUE(rig.channel.Holds(claim));
  EXPECT_EQ(rig.Tile(0), claim);
  rig.now += std::chrono::nanoseconds(1);
  EXPECT_FALSE(rig.channel.Holds(claim));
  EXPECT_EQ(rig.Tile(0), 0u);
  EXPECT_EQ(rig.Serialize(claim), ClaimVerdict::kExpired);
  EXPECT_EQ(rig.Serialize(claim), ClaimVerdict::kSpent);

  // Within the lifetime the deferred logon (the sign-in button) still works.
  rig.channel.Confirm(0, rig.file, 0);
  const uint64_t deferred = rig.Tile(0);
  rig.now += kConfirmationLifetime / 2;
  EXPECT_EQ(rig.Serialize(deferred), ClaimVerdict::kGranted);
}

TEST(Confirmation, WhatVoidsItAndWhatDoesNot) {
  struct Case {
    const char* name;
    void (*act)(ChannelRig&);
    ClaimVerdict verdict;
  };
  const Case cases[] = {
      {"deselection while the host enumerates again", [](ChannelRig& r) { r.channel.ClearDefault(); },
       ClaimVerdict::kGranted},
      {"selecting the confirmed entry's new tile", [](ChannelRig& r) { r.channel.TakeDefault(1); },
       ClaimVerdict::kGranted},
      {"the same entry's watcher reports its key", [](ChannelRig& r) { r.channel.Announce(1, false); },
       ClaimVerdict::kGranted},
      {"selecting another entry's tile", [](ChannelRig& r) { r.channel.TakeDefault(2); }, ClaimVerdict::kSpent},
      {"deselected, then another entry selected",
       [](ChannelRig& r) {
         r.channel.ClearDefault();
         r.channel.TakeDefault(0);
       },
       ClaimVerdict::kSpent},
      {"the scan announces another entry", [](ChannelRig& r) { r.channel.Announce(0, false); },
       ClaimVerdict::kSpent},
      {"a new usage scenario", [](ChannelRig& r) { r.channel.Void(); }, ClaimVerdict::kSpent},
      {"UnAdvise", [](ChannelRig& r) { r.channel.UnAdvise(); }, ClaimVerdict::kSpent},
      {"UnAdvise and a new Advise",
       [](ChannelRig& r) {
         r.channel.UnAdvise();
         r.channel.Advise(std::make_shared<CountingSink>(), 1);
       },
       ClaimVerdict::kSpent},
      {"a newer touch", [](ChannelRig& r) { r.channel.Confirm(1, r.file, 9); }, ClaimVerdict::kSpent},
      {"the users file changed", [](ChannelRig& r) { r.file = ChannelRig::Stamp(3); },
       ClaimVerdict::kFileChanged},
      {"the users file became unreadable", [](ChannelRig& r) { r.file = UsersFileStamp(); },
       ClaimVerdict::kFileChanged},
  };
  for (const Case& c : cases) {
    ChannelRig rig;
    rig.channel.Confirm(1, rig.file, 5);
    const uint64_t claim = rig.Tile(1);
    ASSERT_NE(claim, 0u) << c.name;
    c.act(rig);
    EXPECT_EQ(rig.Serialize(claim), c.verdict) << c.name;
  }
}

TEST(Confirmation, DeselectionKeepsTheRequestOfALiveTouch) {
  ChannelRig rig;
  auto sink = std::make_shared<CountingSink>();
  rig.channel.Advise(sink, 1);
  rig.channel.Confirm(1, rig.file, 0);
  rig.channel.ClearDefault();  // the host leaves the old tile before it counts
  EXPECT_EQ(rig.channel.Current().defaultIndex, 1);
  EXPECT_TRUE(rig.channel.Current().autoLogon);
  EXPECT_EQ(sink->count, 1);
  rig.now += kConfirmationLifetime;  // expired: a deselection clears as ever
  rig.channel.ClearDefault();
  EXPECT_EQ(rig.channel.Current().defaultIndex, LogonChannel::kNoDefault);
  EXPECT_FALSE(rig.channel.Current().autoLogon);
  EXPECT_EQ(sink->count, 2);
}

TEST(Confirmation, UnAdviseAlsoDropsTheDefaultAndTheRequest) {
  ChannelRig rig;
  rig.channel.Confirm(2, rig.file, 0);
  rig.channel.UnAdvise();
  EXPECT_EQ(rig.channel.Current().defaultIndex, LogonChannel::kNoDefault);
  EXPECT_FALSE(rig.channel.Current().autoLogon);
}

TEST(Confirmation, AnUnreadableFileGivesNothingToClaim) {
  ChannelRig rig;
  rig.channel.Confirm(0, UsersFileStamp(), 0);
  EXPECT_TRUE(rig.channel.Current().autoLogon);  // the host is still told
  EXPECT_EQ(rig.channel.Claim(0, UsersFileStamp()), 0u);
  EXPECT_EQ(rig.Tile(0), 0u);
}

class RecordingPrompt : public PromptSink {
 public:
  void ShowPrompt(bool keyPresent) override { shown.push_back(keyPresent); }
  std::vector<bool> shown;
};

// The host hears of a prompt change once, and only when what it was last
// given differs from what the watcher now sees.
TEST(PromptRelay, TellsTheHostOnlyOfChanges) {
  PromptRelay relay;
  auto sink = std::make_shared<RecordingPrompt>();
  relay.Attach(sink);
  relay.Shown(false);   // the host read "insert"
  relay.Update(false);  // the watcher saw no key: nothing new
  relay.Update(true);   // the key came
  relay.Update(true);
  relay.Shown(true);
  relay.Update(false);  // it went
  EXPECT_EQ(sink->shown, (std::vector<bool>{true, false}));
  relay.Detach();
  relay.Update(true);
  EXPECT_EQ(sink->shown.size(), 2u) << "no sink after Detach";
}

TEST(UsersFileStamp, FollowsEveryChangeOfTheFile) {
  testsupport::ScratchFolder folder;
  const std::u16string path = folder.File(u"users.xml");
  EXPECT_FALSE(StampUsersFile(path).valid) << "missing file";
  ASSERT_TRUE(testsupport::WriteFileBytes(path, "<users><u p=\"AAAA\"/></users>"));
  const UsersFileStamp first = StampUsersFile(path);
  ASSERT_TRUE(first.valid);
  EXPECT_TRUE(first.Matches(StampUsersFile(path)));
  ASSERT_TRUE(testsupport::WriteFileBytes(path, "<users><u p=\"AAAB\"/></users>"));
  EXPECT_FALSE(first.Matches(StampUsersFile(path)));
  ASSERT_TRUE(testsupport::WriteFileBytes(folder.File(u"other.xml"), "<users><u p=\"AAAA\"/></users>"));
  EXPECT_FALSE(first.Matches(StampUsersFile(folder.File(u"other.xml")))) << "same bytes, another file";
  EXPECT_FALSE(UsersFileStamp().Matches(UsersFileStamp()));
}

}  // namespace
}  // namespace ostrel
