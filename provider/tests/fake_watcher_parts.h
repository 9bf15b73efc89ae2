// In-memory stand-ins for a watcher's key and site, for the watcher's tests:
// a key whose answers are set by the test (and whose authenticate can block
// until aborted), and a site whose key path, record and notifications are
// the test's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/key_watcher.h"

namespace ostrel {

class FakeKey : public WatcherKey {
 public:
  struct Script {
    std::atomic<bool> opens{true};
    std::atomic<bool> probes{true};
    std::atomic<bool> confirms{false};
    std::atomic<bool> blockInConfirm{false};  // Confirm waits until Abort
    std::atomic<int> openCalls{0};
    std::atomic<int> confirmCalls{0};
    std::atomic<bool> open{false};
    std::atomic<bool> aborted{false};
    std::atomic<uint32_t> counter{0};  // of a confirmed answer
    std::mutex mutex;
    std::condition_variable abortSignal;
  };

  explicit FakeKey(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  bool IsOpen() override { return script_->open; }
  bool Open(const std::u16string&, const uint8_t*) override {
    ++script_->openCalls;
    script_->open = script_->opens.load();
    return script_->open;
  }
  bool Probe() override { return script_->probes; }
  bool Confirm() override {
    ++script_->confirmCalls;
    if (script_->blockInConfirm) {
      std::unique_lock<std::mutex> lock(script_->mutex);
      script_->abortSignal.wait(lock, [this] { return script_->aborted.load(); });
      return false;
    }
    return script_->confirms;
  }
  uint32_t ConfirmedCounter() const override { return script_->counter; }
  void Close() override { script_->open = false; }
  void Abort() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->aborted = true;
    script_->abortSignal.notify_all();
  }
  void ResetAbort() override { script_->aborted = false; }

 private:
  std::shared_ptr<Script> script_;
};

class FakeSite : public WatcherSite {
 public:
  std::u16string FindKeyPath() override {
    ++passes;
    return present ? u"key" : u"";
  }
  bool UnprotectRecord(const std::vector<uint8_t>&, uint8_t*, size_t length) override {
    lastLength = length;
    return recordOpens;
  }
  void Notify(bool autoLogon) override {
    std::lock_guard<std::mutex> lock(mutex);
    notifications.push_back(autoLogon);
  }
  void NotifyConfirmed(uint32_t counter) override {
    confirmedCounter = counter;
    Notify(true);
  }
  std::vector<bool> Notifications() {
    std::lock_guard<std::mutex> lock(mutex);
    return notifications;
  }

  std::atomic<bool> present{false};
  std::atomic<bool> recordOpens{true};
  std::atomic<int> passes{0};
  std::atomic<size_t> lastLength{0};
  std::atomic<uint32_t> confirmedCounter{0xFFFFFFFF};
  std::mutex mutex;
  std::vector<bool> notifications;
};

// Waits up to `ms` for `condition`.
template <typename Condition>
bool Eventually(Condition condition, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostrel
