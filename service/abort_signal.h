// The abort of one exchange, raised from another thread (the caller asked,
// the caller vanished, the service stops). The exchange arms it with what
// stops its key at once; an abort raised before the arming runs the hook as
// soon as it is armed.
#pragma once

#include <functional>
#include <mutex>

namespace keyservice {

class AbortSignal {
 public:
  // Remembers `hook`; runs it at once when the signal was raised already.
  void Arm(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
    if (raised_ && hook_) hook_();
  }
  // Forgets the hook; after Disarm returns the hook is not running and
  // will not run, so what it refers to may go away.
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = nullptr;
  }
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    if (hook_) hook_();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = false;
  }
  bool Raised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;
  bool raised_ = false;
};

}  // namespace keyservice
