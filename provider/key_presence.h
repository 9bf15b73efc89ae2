// What the background checks (the selected tile's watcher, the attach scan)
// last saw of a key, per users file, and the relay that tells a tile's host
// when the tile's prompt changes. The host's thread only reads what was
// seen: it never looks for a device or asks the key service itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "store/credential_kind.h"

namespace ostrel {

class KeyPresence {
 public:
  // A background lookup for `kind`'s scenario found a key (or none).
  void Record(CredentialKind kind, bool present) noexcept { Slot(kind).store(present); }
  // What the last lookup found; false before the first one.
  bool Present(CredentialKind kind) const noexcept { return Slot(kind).load(); }

 private:
  std::atomic<bool>& Slot(CredentialKind kind) noexcept { return kind == CredentialKind::Remote ? remote_ : local_; }
  const std::atomic<bool>& Slot(CredentialKind kind) const noexcept {
    return kind == CredentialKind::Remote ? remote_ : local_;
  }
  std::atomic<bool> local_{false};
  std::atomic<bool> remote_{false};
};

// The module's record.
KeyPresence& CurrentKeyPresence() noexcept;

// Where a tile's changed prompt goes: the host's credential events.
class PromptSink {
 public:
  virtual ~PromptSink() = default;
  // The prompt is now the one for a key that is (or is not) present.
  virtual void ShowPrompt(bool keyPresent) = 0;
};

// Between a tile (host's thread) and its watcher (own thread): the sink the
// tile's host gave, and the prompt the host has last been given. The sink is
// called outside the lock, on the watcher's thread; Detach waits for such a
// call to end, so that once it returns the sink (and the tile and host
// events it speaks to) is called no more. A sink must therefore never wait
// for the thread that detaches it.
class PromptRelay {
 public:
  // Replaces the sink; waits for a call into the old one to end, and drops
  // the relay's hold on the old sink on the calling thread.
  void Attach(std::shared_ptr<PromptSink> sink) {
    std::shared_ptr<PromptSink> old;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      old.swap(sink_);
      sink_ = std::move(sink);
      if (old != nullptr) idle_.wait(lock, [this] { return calls_ == 0; });
    }
  }
  void Detach() { Attach(nullptr); }
  // The host was handed the prompt for `keyPresent` (GetStringValue).
  void Shown(bool keyPresent) noexcept { shown_.store(keyPresent ? 1 : 0); }
  // A lookup found a key (or none): tells the host when it shows the other prompt.
  void Update(bool keyPresent) {
    const int now = keyPresent ? 1 : 0;
    if (shown_.exchange(now) == now) return;
    std::shared_ptr<PromptSink> sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sink_ == nullptr) return;
      sink = sink_;
      ++calls_;
    }
    // Ends the call (and wakes a waiting Detach) even when the sink throws;
    // the call's own hold on the sink goes first, so the last one is the
    // relay's, dropped by the thread that detached it.
    struct CallEnd {
      PromptRelay* relay;
      std::shared_ptr<PromptSink>& sink;
      ~CallEnd() {
        sink.reset();
        std::lock_guard<std::mutex> lock(relay->mutex_);
        if (--relay->calls_ == 0) relay->idle_.notify_all();
      }
    } end{this, sink};
    sink->ShowPrompt(keyPresent);
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::shared_ptr<PromptSink> sink_;
  int calls_ = 0;  // sink calls under way
  std::atomic<int> shown_{-1};  // -1: nothing shown yet
};

}  // namespace ostrel
