#include "provider/pass_thread.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/diagnostics.h"

namespace ostrel {

namespace {

void ReportPass(const char* function, const char* what, const char* text) {
  const std::string line = std::string(what) + text;
  ReportEventLine(function, line.c_str());
}

}  // namespace

bool PassLoop::Pause() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopRequested.load(); });
  return stopRequested.load();
}

void PassLoop::Ended() {
  std::lock_guard<std::mutex> lock(mutex);
  running = false;
  changed.notify_all();
}

bool ClaimPassLoop(PassLoop& loop, bool started, const std::function<void()>& prepare) {
  std::lock_guard<std::mutex> lock(loop.mutex);
  if (started || loop.running) return false;
  if (prepare) prepare();
  loop.stopRequested.store(false);
  loop.running = true;
  return true;
}

void LaunchPassThread(std::shared_ptr<PassLoop> keepAlive, std::function<void()> run,
                      const std::function<bool(std::function<void()>)>& launcher, const char* what) {
  PassLoop* loop = keepAlive.get();
  const bool launched = launcher([keepAlive, run = std::move(run), what]() mutable {
    try {
      run();
    } catch (...) {
      ReportPass("LaunchPassThread", what, " pass threw");
    }
    keepAlive->Ended();
    keepAlive.reset();
  });
  if (!launched) {
    ReportPass(__func__, what, " thread did not start");
    loop->Ended();
  }
}

bool StopPassLoop(PassLoop& loop, const std::function<void()>& abort, uint32_t waitMs, const char* what) {
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    loop.stopRequested.store(true);
    loop.changed.notify_all();
  }
  abort();
  std::unique_lock<std::mutex> lock(loop.mutex);
  if (!loop.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&loop] { return !loop.running; })) {
    ReportPass(__func__, what, " still running after the stop's wait");
    return false;
  }
  return true;
}

}  // namespace ostrel
