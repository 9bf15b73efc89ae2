// Native builds: watcher threads are detached standard threads.
#include <system_error>
#include <thread>
#include <utility>

#include "common/diagnostics.h"
#include "provider/key_watcher.h"
#include "provider/module_use.h"

namespace ostrel {

bool LaunchWatcherThread(std::function<void()> body) {
  std::atomic<long>& watchers = CurrentModuleUse().watchers;
  watchers.fetch_add(1);
  try {
    std::thread([body = std::move(body), &watchers]() {
      body();
      watchers.fetch_sub(1);
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    OSTREL_REPORT_FAILURE("std::thread", error.code().value());
    watchers.fetch_sub(1);
    return false;
  }
}

}  // namespace ostrel
