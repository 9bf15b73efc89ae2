// The thread of a polling pass of the module (a tile's key watcher, the
// attach scan) and its handshake with the owner: one thread at a time, a
// stop that wakes the pause between passes, aborts the key exchange in
// flight and waits a bounded time for the thread to end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

struct PassLoop {
  std::atomic<bool> stopRequested{false};
  // Guards `running` and wakes the pause and the stopping thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  uint32_t pauseMs = 0;

  // Pauses `pauseMs`; returns true when a stop was requested meanwhile.
  bool Pause();
  // Marks the thread ended and wakes a waiting stop.
  void Ended();
};

// Claims `loop` for a new thread unless one started since the last stop
// (`started`) or one that outlived the stop's wait still runs. `prepare`
// runs under the loop's lock once the claim holds. True when claimed.
bool ClaimPassLoop(PassLoop& loop, bool started, const std::function<void()>& prepare = {});

// Runs `run` on a thread from `launcher`; `keepAlive` (the loop's owner
// state) lives until the thread has ended. A run that throws, or a thread
// that does not start, is reported as `what` ("watcher", "key scan") and
// ends the loop.
void LaunchPassThread(std::shared_ptr<PassLoop> keepAlive, std::function<void()> run,
                      const std::function<bool(std::function<void()>)>& launcher, const char* what);

// Requests the stop and wakes the pause, calls `abort` (which ends the key
// exchange in flight), then waits at most `waitMs` for the thread. False,
// reported as `what`, when it still runs.
bool StopPassLoop(PassLoop& loop, const std::function<void()>& abort, uint32_t waitMs, const char* what);

}  // namespace ostrel
