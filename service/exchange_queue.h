// One exchange per key at a time: callers of the same key wait their turn
// in arrival order; callers of different keys do not wait for each other.
// Key paths are compared without regard to ASCII letter case, as the system
// compares device paths.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "service/abort_signal.h"

namespace keyservice {

class ExchangeQueue {
 public:
  // Waits until the caller's turn on `path` comes. Returns false, without
  // the turn, when `abort` is raised while waiting (noticed within 50 ms).
  bool Acquire(const std::u16string& path, const AbortSignal& abort);
  // Ends the turn taken by Acquire; the next waiter goes at once.
  void Release(const std::u16string& path);
  // Number of keys with a turn taken or waited for (for tests of clean-up).
  size_t BusyKeys() const;

 private:
  struct Line {
    bool busy = false;
    std::deque<uint64_t> waiting;  // callers' numbers in arrival order
  };
  static std::u16string Folded(const std::u16string& path);

  mutable std::mutex mutex_;
  std::condition_variable turnChanged_;
  std::map<std::u16string, Line> lines_;
  uint64_t nextCaller_ = 0;
};

}  // namespace keyservice
