// Many tiles selected and deselected, sinks advised and unadvised, while
// their watchers run and notify from their own threads: nothing may crash,
// leak, race (ASan/UBSan, and TSan when built with it) or outlive the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "provider/key_presence.h"
#include "provider/key_watcher.h"
#include "provider/logon_channel.h"
#include "provider/module_use.h"
#include "provider/tests/fake_watcher_parts.h"

namespace ostrel {
namespace {

class CountingSink : public ChangeSink {
 public:
  explicit CountingSink(std::atomic<int>& total) : total_(total) {}
  void CredentialsChanged(uintptr_t) override { total_.fetch_add(1); }

 private:
  std::atomic<int>& total_;
};

// A site whose watcher reports through the shared channel.
class ChannelSite : public FakeSite {
 public:
  ChannelSite(LogonChannel& channel, int32_t index) : channel_(channel), index_(index) {}
  void Notify(bool autoLogon) override { channel_.Announce(index_, autoLogon); }

 private:
  LogonChannel& channel_;
  int32_t index_;
};

TEST(ProviderStress, SelectDeselectAdviseUnadviseWhileWatchersNotify) {
  LogonChannel channel;
  std::atomic<int> notifications{0};
  std::mt19937 random(1234);

  struct Tile {
    std::shared_ptr<FakeKey::Script> key;
    std::shared_ptr<ChannelSite> site;
    std::unique_ptr<KeyWatcher> watcher;
  };
  std::vector<Tile> tiles;
  for (int round = 0; round < 1000; ++round) {
    const int32_t index = static_cast<int32_t>(random() % 4);
    if (tiles.size() < 4) {
      Tile tile;
      tile.key = std::make_shared<FakeKey::Script>();
      tile.site = std::make_shared<ChannelSite>(channel, index);
      tile.site->present = (random() % 2) == 0;
      tile.key->confirms = (random() % 3) == 0;
      tile.watcher = std::make_unique<KeyWatcher>(std::make_unique<FakeKey>(tile.key), std::vector<uint8_t>(4, 1),
                                                  2347, tile.site, LaunchWatcherThread, 1);
      tiles.push_back(std::move(tile));
    }
    Tile& tile = tiles[random() % tiles.size()];
    switch (random() % 6) {
      case 0:
        channel.Advise(std::make_shared<CountingSink>(notifications), static_cast<uintptr_t>(round));
        break;
      case 1:
        channel.UnAdvise();
        break;
      case 2:  // select
        if (!channel.TakeDefault(index)) tile.watcher->Start();
        break;
      case 3:  // deselect
        tile.watcher->Stop();
        channel.ClearDefault();
        break;
      case 4:  // the key comes or goes
        tile.site->present = !tile.site->present;
        break;
      case 5:  // the host drops a tile, its watcher possibly mid-run
        tiles.erase(tiles.begin() + static_cast<long>(random() % tiles.size()));
        break;
    }
  }
  tiles.clear();
  channel.UnAdvise();
  EXPECT_GT(notifications.load(), 0);
  EXPECT_TRUE(Eventually([&] { return CurrentModuleUse().watchers.load() == 0; }));
}

// What a tile's host sink touches: freed as soon as the tile is, right after
// it detached its sink.
struct TileState {
  int prompts = 0;
};

// A host sink that is slow to return and writes into its tile afterwards.
class SlowPromptSink : public PromptSink {
 public:
  SlowPromptSink(TileState* tile, std::atomic<bool>& entered) : tile_(tile), entered_(entered) {}
  void ShowPrompt(bool) override {
    entered_.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++tile_->prompts;
  }

 private:
  TileState* tile_;
  std::atomic<bool>& entered_;
};

// The tile is freed the moment Detach returns while the watcher's thread
// keeps reporting: a sink call still under way (or one begun afterwards)
// would write into freed memory.
TEST(ProviderStress, DetachWaitsForThePromptCallUnderWay) {
  for (int round = 0; round < 20; ++round) {
    PromptRelay relay;
    auto tile = std::make_unique<TileState>();
    std::atomic<bool> entered{false};
    relay.Attach(std::make_shared<SlowPromptSink>(tile.get(), entered));
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      bool present = false;
      while (!stop.load()) relay.Update(present = !present);
    });
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    relay.Detach();
    EXPECT_GE(tile->prompts, 1) << "Detach returned before the call under way ended";
    tile.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the watcher goes on reporting
    stop.store(true);
    watcher.join();
  }
}

}  // namespace
}  // namespace ostrel
