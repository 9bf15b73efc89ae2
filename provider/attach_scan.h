// The attach scan: in the logon and unlock scenarios, a key plugged in while
// no tile's watcher has it is asked, without a touch, which entries it holds
// (a check-only authentication per entry: 0x6985 mine, 0x6A80 not mine),
// in list order until it holds one. That entry becomes the default tile,
// without auto-logon; the host then selects that tile and its watcher asks
// for the touch. The scan never sends a request that needs presence.
//
// Each entry is asked at most once per attachment of a key: the log of asked
// entries is forgotten only when no key is attached any more. A watcher that
// has probed the key for its own entry counts as having asked it. While a
// watcher runs, the key is its own: the scan neither asks nor announces.
// The scan and the watchers' key lookups share one lock, so the scan's
// exchanges never overlap a watcher's opening of the key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "key/u2f_device.h"
#include "provider/key_watcher.h"

namespace ostrel {

// One entry of the scenario's users file, as the scan needs it.
struct ScanEntry {
  std::vector<uint8_t> recordBlob;  // protected registration record
  int recordLength = 0;             // its plaintext length
};

// What the scan needs from the provider.
class ScanSite {
 public:
  virtual ~ScanSite() = default;
  // The device path of the key to use, or empty when none is attached.
  virtual std::u16string FindKeyPath() = 0;
  // The entries of the scenario's users file, in list order.
  virtual std::vector<ScanEntry> Entries() = 0;
  // As WatcherSite::UnprotectRecord.
  virtual bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) = 0;
  // True while some tile's watcher thread runs.
  virtual bool WatcherBusy() = 0;
  // The provider's default tile (-1 for none).
  virtual int32_t CurrentDefault() = 0;
  // Makes the tile at `index` the default without auto-logon and tells the host.
  virtual void Announce(int32_t index) = 0;
};

// The key as the scan asks it.
class ScanKey {
 public:
  virtual ~ScanKey() = default;
  // Asks the key at `path` (opened on first use, then kept open) about the
  // key handle of the 2347-byte registration record `record`.
  virtual HandleCheck Check(const std::u16string& path, const uint8_t* record) = 0;
  virtual void Close() = 0;
  // As WatcherKey::Abort and ResetAbort.
  virtual void Abort() = 0;
  virtual void ResetAbort() = 0;
};

// The entries asked during the current attachment, shared by the scan and
// the tiles' watchers of the module.
class AttachmentLog {
 public:
  // Entry `index` has been asked (by the scan or by its watcher's probe).
  void MarkAsked(int32_t index);
  // Marks `index` unless already marked; true when it was not.
  bool TakeUnasked(int32_t index);
  // No key is attached any more: the next attachment asks every entry again.
  void Detached();
  // The key held an entry: this attachment's scan is done.
  void MarkFound();
  bool Found();

 private:
  std::mutex mutex_;
  std::set<int32_t> asked_;
  bool found_ = false;
};

// The module's log, and the lock taken around every lookup that precedes a
// watcher's opening of the key and around each scan pass.
AttachmentLog& CurrentAttachmentLog() noexcept;
std::mutex& KeyUseLock() noexcept;

// Runs `body` on a new thread counted in the module's scanners (see
// LaunchWatcherThread; watcher_thread_win.cpp / watcher_thread_linux.cpp).
bool LaunchScanThread(std::function<void()> body);

// The whole scan of one attachment gives up after this long (each exchange
// is bounded by the transport's own limits besides).
constexpr uint32_t kScanBudgetMs = 3000;

class KeyAttachScan {
 public:
  KeyAttachScan(std::unique_ptr<ScanKey> key, std::shared_ptr<ScanSite> site,
                std::shared_ptr<AttachmentLog> log, ThreadLauncher launcher = LaunchScanThread,
                uint32_t pauseMs = kWatcherPauseMs);
  // Stops the thread (bounded wait).
  ~KeyAttachScan();
  KeyAttachScan(const KeyAttachScan&) = delete;
  KeyAttachScan& operator=(const KeyAttachScan&) = delete;

  // Starts the polling thread (once; a second Start does nothing).
  void Start();
  // Asks the thread to end, aborts its exchange and waits at most `waitMs`.
  void Stop(uint32_t waitMs = kWatcherStopWaitMs);
  bool Running() const;

  // One pass: look for a key and ask it about the entries not yet asked
  // during this attachment. Runs on the scan's thread; tests call it directly.
  void Pass();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  ThreadLauncher launcher_;
  bool started_ = false;
};

}  // namespace ostrel
