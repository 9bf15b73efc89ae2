// What keeps the module loaded: live tiles and running watcher threads,
// counted here; references handed out by the factory and the provider are
// counted by their own RefCount and added in by the module's DllCanUnloadNow.
#pragma once

#include <atomic>

namespace ostrel {

struct ModuleUse {
  std::atomic<long> tiles{0};
  std::atomic<long> watchers{0};
  std::atomic<long> openDevices{0};
  std::atomic<long> scanners{0};  // running attach-scan threads
};

// The module's counters.
ModuleUse& CurrentModuleUse() noexcept;

// Counts one user of the module (a tile or a watcher thread) for its lifetime.
class ModuleUseToken {
 public:
  explicit ModuleUseToken(std::atomic<long>& counter) noexcept : counter_(counter) { counter_.fetch_add(1); }
  ~ModuleUseToken() { counter_.fetch_sub(1); }
  ModuleUseToken(const ModuleUseToken&) = delete;
  ModuleUseToken& operator=(const ModuleUseToken&) = delete;

 private:
  std::atomic<long>& counter_;
};

}  // namespace ostrel
