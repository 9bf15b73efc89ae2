#include "service/exchange_queue.h"

#include <algorithm>
#include <chrono>

namespace keyservice {

std::u16string ExchangeQueue::Folded(const std::u16string& path) {
  std::u16string folded = path;
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return folded;
}

bool ExchangeQueue::Acquire(const std::u16string& path, const AbortSignal& abort) {
  const std::u16string key = Folded(path);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t me = nextCaller_++;
  lines_[key].waiting.push_back(me);
  for (;;) {
    Line& line = lines_[key];
    if (abort.Raised()) {
      line.waiting.erase(std::find(line.waiting.begin(), line.waiting.end(), me));
      if (!line.busy && line.waiting.empty()) lines_.erase(key);
      turnChanged_.notify_all();
      return false;
    }
    if (!line.busy && line.waiting.front() == me) {
      line.waiting.pop_front();
      line.busy = true;
      return true;
    }
    turnChanged_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void ExchangeQueue::Release(const std::u16string& path) {
  const std::u16string key = Folded(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = lines_.find(key);
  if (found == lines_.end()) return;
  found->second.busy = false;
  if (found->second.waiting.empty()) lines_.erase(found);
  turnChanged_.notify_all();
}

size_t ExchangeQueue::BusyKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

}  // namespace keyservice
