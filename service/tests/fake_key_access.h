// Keys for session tests: every request that reaches them is recorded, and
// an authentication can be held until the test lets it go or it is aborted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "service/key_access.h"

namespace keyservice {

class FakeKeyAccess : public KeyAccess {
 public:
  std::vector<ListedKey> List() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lists;
    return listed;
  }

  ExchangeOutcome Authenticate(const AuthenticateRequest& request, AbortSignal& abort) override {
    // Each exchange has its own abort mark. Armed before the lock is taken:
    // an abort raised already runs the hook at once, and the hook takes it.
    auto aborted = std::make_shared<bool>(false);
    abort.Arm([this, aborted] {
      std::lock_guard<std::mutex> hold(mutex_);
      *aborted = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    requests.push_back(request);
    ++running;
    changed_.notify_all();
    ExchangeOutcome outcome;
    // The key holds the exchange while the test says so, as a key waits
    // for a touch; an abort ends the wait.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !hold || *aborted; });
    const bool wasAborted = *aborted;
    --running;
    lock.unlock();
    abort.Disarm();
    if (wasAborted) {
      outcome.failure = ServiceRefusal::kAborted;
    } else {
      outcome.answered = true;
      outcome.answer = answer;
    }
    return outcome;
  }

  // Waits until `count` authentications have reached the key.
  bool WaitRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  size_t RequestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests.size();
  }
  int Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running;
  }

  std::vector<ListedKey> listed;
  AuthenticateAnswer answer{0x6985, {}};
  bool hold = false;
  std::vector<AuthenticateRequest> requests;
  int lists = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running = 0;
};

}  // namespace keyservice
