// The key watcher of a selected tile: a thread that polls every 500 ms for
// the tile's key, opens it with the entry's registration record, probes it,
// and asks it to authenticate until the user touches it.
//
// watcherState: -1 just started, 0 no key seen (or the key went away), 1 the
// tile's key is present. One pass of the loop:
//
//   before  key path  device open  result
//   -1, 0   none      any          state 0, next pass
//   1       none      any          close, state 0, notify (no auto-logon), end
//   any     found     no           unprotect record, open, probe (0x6985);
//                                  any failure closes the device and ends
//   0       found     yes          state 1, notify (no auto-logon), end
//   -1      found     yes          state 1, then as 1
//   1       found     yes          authenticate (0x9000): success closes,
//                                  notifies with auto-logon and ends;
//                                  otherwise next pass
//
// A stop request ends the pause at once and is looked at after it and at the
// end of each pass; Stop also aborts the key exchange in flight, so the
// thread ends within about 100 ms. A watcher asked to stop tells the host
// nothing more.
//
// Everything the thread touches (the key, the record blob, the site) lives in
// a shared block that the thread holds a reference to, so the tile may go
// away while its thread is still finishing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// The tile's security key as the watcher drives it.
class WatcherKey {
 public:
  virtual ~WatcherKey() = default;
  virtual bool IsOpen() = 0;
  // Opens the key at `path` with the 2347-byte registration record.
  virtual bool Open(const std::u16string& path, const uint8_t* record) = 0;
  // AUTHENTICATE expecting 0x6985: the key knows the handle and waits.
  virtual bool Probe() = 0;
  // AUTHENTICATE expecting 0x9000: touched, and the signature verified.
  virtual bool Confirm() = 0;
  // The signature counter of the answer the last successful Confirm verified
  // (0 for a key that counts nothing).
  virtual uint32_t ConfirmedCounter() const { return 0; }
  virtual void Close() = 0;
  // Ends an exchange in flight on another thread, and every later one until
  // ResetAbort. Any thread.
  virtual void Abort() = 0;
  virtual void ResetAbort() = 0;
};

// What the watcher needs from its tile and provider.
class WatcherSite {
 public:
  virtual ~WatcherSite() = default;
  // The device path of the key to use, or empty when none is attached.
  virtual std::u16string FindKeyPath() = 0;
  // Unprotects `blob` into `record` (room for 2347 bytes, zero-filled) when
  // the plaintext is exactly `length` bytes long.
  virtual bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) = 0;
  // Makes this tile the provider's default with `autoLogon` and tells the host.
  virtual void Notify(bool autoLogon) = 0;
  // The key was touched and its answer verified with signature counter
  // `counter`: as Notify(true), with the counter handed on for the check
  // against the entry's stored one.
  virtual void NotifyConfirmed(uint32_t counter) {
    (void)counter;
    Notify(true);
  }
  // The key was opened and probed for this tile's entry (whatever it said).
  virtual void KeyProbed() {}
  // The key found could not be used (not opened, or it does not know the
  // entry); the watcher ends after this.
  virtual void KeyUnusable() {}
};

// Runs `body` on a new thread. The thread counts in the module's watchers
// from before this returns true until after `body` has returned. Returns
// false (and runs nothing) when no thread could be started.
using ThreadLauncher = std::function<bool(std::function<void()> body)>;

// The platform's launcher (watcher_thread_win.cpp / watcher_thread_linux.cpp).
bool LaunchWatcherThread(std::function<void()> body);

constexpr uint32_t kWatcherPauseMs = 500;
constexpr uint32_t kWatcherStopWaitMs = 5000;
constexpr size_t kWatcherRecordSize = 2347;

class KeyWatcher {
 public:
  KeyWatcher(std::unique_ptr<WatcherKey> key, std::vector<uint8_t> recordBlob, int recordLength,
             std::shared_ptr<WatcherSite> site, ThreadLauncher launcher = LaunchWatcherThread,
             uint32_t pauseMs = kWatcherPauseMs);
  // Stops the thread (bounded wait) and closes the key.
  ~KeyWatcher();
  KeyWatcher(const KeyWatcher&) = delete;
  KeyWatcher& operator=(const KeyWatcher&) = delete;

  // Sets state -1 and starts the thread, unless one was started since the
  // last Stop or one is still running.
  void Start();
  // Asks the thread to end, aborts its key exchange and waits at most
  // `waitMs` for it; afterwards a Start may start a new thread.
  void Stop(uint32_t waitMs = kWatcherStopWaitMs);

  int State() const;
  // True while the thread of the last Start has not ended.
  bool Running() const;
  // Closes the key (only when no thread runs).
  void CloseKey();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  ThreadLauncher launcher_;
  bool started_ = false;
};

}  // namespace ostrel
