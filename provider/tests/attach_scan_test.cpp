// The attach scan over a fake key and site: which entries are asked, how
// often, and which tile is announced.
#include "provider/attach_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "provider/tests/fake_watcher_parts.h"

namespace ostrel {
namespace {

// Entries are told apart by the first byte of their record; the key holds
// the entries whose byte is in `holds`.
struct ScanScript {
  std::vector<uint8_t> holds;
  std::vector<uint8_t> asked;  // first record byte of each check, in order
  bool failAll = false;
  std::atomic<bool> block{false};
  std::atomic<bool> aborted{false};
  int closes = 0;
  std::mutex mutex;
  std::condition_variable abortSignal;
};

class FakeScanKey : public ScanKey {
 public:
  explicit FakeScanKey(std::shared_ptr<ScanScript> script) : script_(std::move(script)) {}
  HandleCheck Check(const std::u16string&, const uint8_t* record) override {
    if (script_->block) {
      std::unique_lock<std::mutex> lock(script_->mutex);
      script_->abortSignal.wait(lock, [this] { return script_->aborted.load(); });
      return HandleCheck::kFailed;
    }
    script_->asked.push_back(record[0]);
    if (script_->failAll) return HandleCheck::kFailed;
    for (uint8_t held : script_->holds)
      if (held == record[0]) return HandleCheck::kMine;
    return HandleCheck::kNotMine;
  }
  void Close() override { ++script_->closes; }
  void Abort() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->aborted = true;
    script_->abortSignal.notify_all();
  }
  void ResetAbort() override { script_->aborted = false; }

 private:
  std::shared_ptr<ScanScript> script_;
};

class FakeScanSite : public ScanSite {
 public:
  std::u16string FindKeyPath() override { return present ? u"key" : u""; }
  std::vector<ScanEntry> Entries() override { return entries; }
  bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) override {
    if (blob.empty() || blob[0] == 0xEE || length != kWatcherRecordSize) return false;
    record[0] = blob[0];
    return true;
  }
  bool WatcherBusy() override { return watcherBusy; }
  int32_t CurrentDefault() override { return defaultIndex; }
  void Announce(int32_t index) override {
    announced.push_back(index);
    defaultIndex = index;
  }

  std::atomic<bool> present{true};
  std::atomic<bool> watcherBusy{false};
  std::atomic<int32_t> defaultIndex{-1};
  std::vector<ScanEntry> entries;
  std::vector<int32_t> announced;
};

struct ScanRig {
  std::shared_ptr<ScanScript> key = std::make_shared<ScanScript>();
  std::shared_ptr<FakeScanSite> site = std::make_shared<FakeScanSite>();
  std::shared_ptr<AttachmentLog> log = std::make_shared<AttachmentLog>();
  KeyAttachScan scan{std::make_unique<FakeScanKey>(key), site, log, LaunchScanThread, 2};

  explicit ScanRig(std::vector<uint8_t> tags) {
    for (uint8_t tag : tags) site->entries.push_back(ScanEntry{std::vector<uint8_t>{tag}, 2347});
  }
};

TEST(AttachScan, TheSecondOfThreeEntriesIsAnnouncedAndEachIsAskedOnce) {
  ScanRig rig({1, 2, 3});
  rig.key->holds = {2};
  rig.scan.Pass();
  EXPECT_EQ(rig.site->announced, std::vector<int32_t>{1});
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{1, 2}));  // the first match ends the asking
  EXPECT_GE(rig.key->closes, 1);
  for (int i = 0; i < 3; ++i) rig.scan.Pass();
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{1, 2}));  // found: nothing more to ask
  EXPECT_EQ(rig.site->announced, std::vector<int32_t>{1});
}

TEST(AttachScan, OutcomesByKeyAndEntries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> entries;
    std::vector<uint8_t> holds;
    int32_t defaultBefore;
    std::vector<int32_t> announced;
  };
  const Case cases[] = {
      {"no entry held: nothing changes", {1, 2, 3}, {}, -1, {}},
      {"several held: first in list order", {1, 2, 3}, {3, 2}, -1, {1}},
      {"held entry already the default: no announcement", {1, 2}, {2}, 1, {}},
      {"another default gives way", {1, 2}, {1}, 1, {0}},
      {"unopenable record skipped", {0xEE, 2}, {2}, -1, {1}},
      {"no entries", {}, {}, -1, {}},
  };
  for (const Case& c : cases) {
    ScanRig rig(c.entries);
    rig.key->holds = c.holds;
    rig.site->defaultIndex = c.defaultBefore;
    for (int i = 0; i < 3; ++i) rig.scan.Pass();
    EXPECT_EQ(rig.site->announced, c.announced) << c.name;
    std::vector<uint8_t> asked = rig.key->asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_TRUE(std::adjacent_find(asked.begin(), asked.end()) == asked.end()) << c.name << ": asked twice";
  }
}

TEST(AttachScan, EntriesAreAskedAgainOnlyAfterTheKeyWasPulled) {
  ScanRig rig({1, 2});
  rig.scan.Pass();
  rig.scan.Pass();
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{1, 2}));
  rig.site->present = false;
  rig.scan.Pass();
  rig.site->present = true;
  rig.key->holds = {1};
  rig.scan.Pass();
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{1, 2, 1}));
  EXPECT_EQ(rig.site->announced, std::vector<int32_t>{0});
}

TEST(AttachScan, ARunningWatcherOwnsTheKeyAndItsProbeCountsAsAsked) {
  ScanRig rig({1, 2, 3});
  rig.key->holds = {1};
  rig.site->watcherBusy = true;
  rig.scan.Pass();
  EXPECT_TRUE(rig.key->asked.empty());
  // The watcher of entry 0 probed the key (and ended: the key is another's).
  rig.log->MarkAsked(0);
  rig.site->watcherBusy = false;
  rig.scan.Pass();
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{2, 3}));
  EXPECT_TRUE(rig.site->announced.empty());
}

TEST(AttachScan, TransportFailuresAreNotRetriedDuringTheAttachment) {
  ScanRig rig({1, 2});
  rig.key->failAll = true;
  rig.scan.Pass();
  rig.key->failAll = false;
  rig.key->holds = {1, 2};
  rig.scan.Pass();
  EXPECT_EQ(rig.key->asked, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(rig.site->announced.empty());
}

TEST(AttachScan, ThreadAnnouncesAndStopCutsAnExchangeShort) {
  ScanRig rig({1, 2});
  rig.key->holds = {2};
  rig.scan.Start();
  ASSERT_TRUE(Eventually([&] { return rig.site->defaultIndex == 1; }));
  rig.scan.Stop();
  EXPECT_FALSE(rig.scan.Running());

  ScanRig blocked({1});
  blocked.key->block = true;
  blocked.scan.Start();
  ASSERT_TRUE(Eventually([&] { return blocked.scan.Running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  blocked.scan.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(blocked.scan.Running());
}

}  // namespace
}  // namespace ostrel
