// What the background checks (the selected tile's watcher, the attach scan)
// last saw of a key, per users file, and the relay that tells a tile's host
// when the tile's prompt changes. The host's thread only reads what was
// seen: it never looks for a device or asks the key service itself.
#pragma once

#include <atomic>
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
// called outside the lock, on the watcher's thread.
class PromptRelay {
 public:
  void Attach(std::shared_ptr<PromptSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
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
      sink = sink_;
    }
    if (sink) sink->ShowPrompt(keyPresent);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PromptSink> sink_;
  std::atomic<int> shown_{-1};  // -1: nothing shown yet
};

}  // namespace ostrel
