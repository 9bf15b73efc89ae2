// The one reference counter of every object the module hands out: the static
// class factory and provider (which never die) and the heap tiles (which the
// owner deletes when Drop reaches zero).
#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel {

class RefCount {
 public:
  explicit RefCount(uint32_t initial = 1) noexcept : count_(initial) {}
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  // One more reference; returns the new count.
  uint32_t Add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // One reference less; returns the new count. A count already at zero stays
  // there (an extra release from a careless caller cannot wrap it around and
  // make a dead object look alive). The caller that sees 0 is the only one.
  uint32_t Drop() noexcept {
    uint32_t current = count_.load(std::memory_order_relaxed);
    while (current != 0) {
      if (count_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
        return current - 1;
      }
    }
    return 0;
  }

  uint32_t Current() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> count_;
};

}  // namespace ostrel
