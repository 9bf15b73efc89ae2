// Native builds: watcher threads are detached standard threads.
#include <system_error>
#include <thread>
#include <utility>

#include "common/diagnostics.h"
#include "provider/attach_scan.h"
#include "provider/key_watcher.h"
#include "provider/module_use.h"

namespace ostrel {

namespace {

// Starts `body` on a detached thread counted in `watchers` for its whole life.
bool LaunchCountedThread(std::function<void()> body, std::atomic<long>& watchers) {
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

}  // namespace

bool LaunchWatcherThread(std::function<void()> body) {
  return LaunchCountedThread(std::move(body), CurrentModuleUse().watchers);
}

bool LaunchScanThread(std::function<void()> body) {
  return LaunchCountedThread(std::move(body), CurrentModuleUse().scanners);
}

}  // namespace ostrel
