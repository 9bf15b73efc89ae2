// The key watcher's passes, driven through a fake key and site: each row of
// its state table, the silent ends, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "provider/key_watcher.h"
#include "provider/module_use.h"
#include "provider/ref_count.h"
#include "provider/tests/fake_watcher_parts.h"

namespace ostrel {
namespace {

constexpr uint32_t kFastPauseMs = 2;

struct Rig {
  std::shared_ptr<FakeKey::Script> key = std::make_shared<FakeKey::Script>();
  std::shared_ptr<FakeSite> site = std::make_shared<FakeSite>();
  std::unique_ptr<KeyWatcher> watcher;

  explicit Rig(int recordLength = 2347, uint32_t pauseMs = kFastPauseMs) {
    watcher = std::make_unique<KeyWatcher>(std::make_unique<FakeKey>(key), std::vector<uint8_t>(10, 7),
                                           recordLength, site, LaunchWatcherThread, pauseMs);
  }
  bool Ended() { return Eventually([this] { return !watcher->Running(); }); }
};

TEST(KeyWatcher, KeyPresentAtStartIsAskedUntilTouched) {
  Rig rig;
  rig.site->present = true;
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.key->confirmCalls >= 3; }));
  EXPECT_EQ(rig.watcher->State(), 1);
  EXPECT_EQ(rig.key->openCalls, 1);  // opened once, kept open between passes
  EXPECT_TRUE(rig.site->Notifications().empty());
  rig.key->counter = 1234;
  rig.key->confirms = true;
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.site->Notifications(), std::vector<bool>{true});
  EXPECT_EQ(rig.site->confirmedCounter, 1234u);  // handed on for the counter check
  EXPECT_FALSE(rig.key->open);
}

TEST(KeyWatcher, KeyPluggedInLaterNotifiesOnceAndEnds) {
  Rig rig;
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.site->passes >= 3; }));
  EXPECT_EQ(rig.watcher->State(), 0);
  rig.site->present = true;
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.site->Notifications(), std::vector<bool>{false});
  EXPECT_EQ(rig.watcher->State(), 1);
  EXPECT_TRUE(rig.key->open);  // the next watcher of the tile reuses it
}

TEST(KeyWatcher, RemovalAfterRecognitionNotifiesAndCloses) {
  Rig rig;
  rig.site->present = true;
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.key->confirmCalls >= 1; }));
  rig.site->present = false;
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.site->Notifications(), std::vector<bool>{false});
  EXPECT_EQ(rig.watcher->State(), 0);
  EXPECT_FALSE(rig.key->open);
}

TEST(KeyWatcher, SilentEnds) {
  struct Case {
    const char* what;
    int recordLength;
    bool recordOpens, keyOpens, probes;
    int expectedOpens;
  };
  const Case cases[] = {
      {"record too long", 2348, true, true, true, 0},
      {"negative record length", -1, true, true, true, 0},
      {"record does not open", 2347, false, true, true, 0},
      {"key does not open", 2347, true, false, true, 1},
      {"another key: probe refused", 2347, true, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.recordLength);
    rig.site->present = true;
    rig.site->recordOpens = c.recordOpens;
    rig.key->opens = c.keyOpens;
    rig.key->probes = c.probes;
    rig.watcher->Start();
    ASSERT_TRUE(rig.Ended());
    EXPECT_TRUE(rig.site->Notifications().empty());
    EXPECT_EQ(rig.key->openCalls, c.expectedOpens);
    EXPECT_EQ(rig.key->confirmCalls, 0);
    EXPECT_FALSE(rig.key->open);
  }
}

TEST(KeyWatcher, StopAbortsAnExchangeInFlightAndTellsNobody) {
  Rig rig;
  rig.site->present = true;
  rig.key->blockInConfirm = true;
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.key->confirmCalls >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  rig.watcher->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(rig.watcher->Running());
  EXPECT_TRUE(rig.site->Notifications().empty());
  EXPECT_FALSE(rig.key->aborted);  // reset for the next start
}

TEST(KeyWatcher, StopCutsThePauseShort) {
  Rig rig(2347, 60000);
  rig.watcher->Start();
  const auto start = std::chrono::steady_clock::now();
  rig.watcher->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(rig.site->passes, 0);
}

TEST(KeyWatcher, OneThreadUntilStoppedThenANewOne) {
  // Threads of earlier tests may still be returning.
  ASSERT_TRUE(Eventually([] { return CurrentModuleUse().watchers.load() == 0; }));
  const long before = 0;
  Rig rig;
  rig.watcher->Start();
  rig.watcher->Start();
  EXPECT_LE(CurrentModuleUse().watchers.load(), before + 1);
  ASSERT_TRUE(Eventually([&] { return rig.site->passes >= 2; }));  // no key seen: state 0
  rig.site->present = true;
  ASSERT_TRUE(rig.Ended());  // ended by itself: notified the key's arrival
  rig.watcher->Start();      // not stopped since: nothing starts
  EXPECT_FALSE(rig.watcher->Running());
  rig.watcher->Stop();
  rig.key->confirms = true;
  rig.watcher->Start();  // after a stop: a new run, which finds the key open
  ASSERT_TRUE(rig.Ended());
  EXPECT_EQ(rig.site->Notifications(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(Eventually([&] { return CurrentModuleUse().watchers.load() == before; }));
}

// Tiles (each counted for its life and deleted with its last reference) and
// watcher threads keep the module; once the last of them is gone every
// count is back to zero, whatever order they went in.
TEST(ModuleUse, CountsFallBackToZeroWhenTheLastUserGoes) {
  ModuleUse& use = CurrentModuleUse();
  ASSERT_TRUE(Eventually([&] { return use.watchers.load() == 0; }));
  ASSERT_EQ(use.tiles.load(), 0);
  struct CountedTile {
    ModuleUseToken alive{CurrentModuleUse().tiles};
    RefCount refs;
    void Release() {
      if (refs.Drop() == 0) delete this;
    }
  };
  auto* first = new CountedTile;
  auto* second = new CountedTile;
  second->refs.Add();  // a reference held elsewhere too
  EXPECT_EQ(use.tiles.load(), 2);
  std::mutex mutex;
  std::condition_variable wake;
  bool leave = false;
  ASSERT_TRUE(LaunchWatcherThread([&] {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return leave; });
  }));
  EXPECT_EQ(use.watchers.load(), 1);
  first->Release();
  second->Release();
  EXPECT_EQ(use.tiles.load(), 1);  // still referenced
  {
    std::lock_guard<std::mutex> lock(mutex);
    leave = true;
  }
  wake.notify_all();
  ASSERT_TRUE(Eventually([&] { return use.watchers.load() == 0; }));
  EXPECT_EQ(use.tiles.load(), 1);
  second->Release();
  EXPECT_EQ(use.tiles.load(), 0);
  EXPECT_EQ(use.watchers.load(), 0);
}

}  // namespace
}  // namespace ostrel
