#include "provider/key_watcher.h"

#include <mutex>
#include <utility>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "provider/pass_thread.h"

namespace ostrel {

struct KeyWatcher::Shared : PassLoop {
  std::unique_ptr<WatcherKey> key;
  std::vector<uint8_t> recordBlob;
  int recordLength = 0;
  std::shared_ptr<WatcherSite> site;

  std::atomic<int> state{-1};

  ~Shared() {
    if (!recordBlob.empty()) SecureWipe(recordBlob.data(), recordBlob.size());
  }

  void Notify(bool autoLogon) {
    if (stopRequested.load()) return;
    site->Notify(autoLogon);
  }

  void NotifyConfirmed(uint32_t counter) {
    if (stopRequested.load()) return;
    site->NotifyConfirmed(counter);
  }

  // Opens the key at `path` with the unprotected record and probes it.
  bool OpenAndProbe(const std::u16string& path) {
    if (recordLength < 0 || static_cast<size_t>(recordLength) > kWatcherRecordSize) {
      OSTREL_REPORT_EVENT("record length out of range");
      return false;
    }
    uint8_t record[kWatcherRecordSize] = {};
    bool ok = site->UnprotectRecord(recordBlob, record, static_cast<size_t>(recordLength));
    if (!ok) {
      OSTREL_REPORT_EVENT("registration record does not open");
    } else if (!key->Open(path, record)) {
      OSTREL_REPORT_EVENT("key does not open");
      ok = false;
    } else {
      ok = key->Probe();
      site->KeyProbed();
      if (!ok) OSTREL_REPORT_EVENT("key does not know the entry's key handle");
    }
    SecureWipe(record, sizeof(record));
    if (!ok) key->Close();
    return ok;
  }

  // The passes of one watcher run.
  void Run() {
    while (!stopRequested.load()) {
      if (Pause()) break;
      const std::u16string path = site->FindKeyPath();
      if (path.empty()) {
        if (state.load() == 1) {
          key->Close();
          state.store(0);
          Notify(false);
          break;
        }
        state.store(0);
        continue;
      }
      if (!key->IsOpen() && !OpenAndProbe(path)) {
        site->KeyUnusable();
        break;
      }
      if (state.load() == 0) {
        state.store(1);
        Notify(false);
        break;
      }
      state.store(1);
      if (key->Confirm()) {
        const uint32_t counter = key->ConfirmedCounter();
        key->Close();
        NotifyConfirmed(counter);
        break;
      }
    }
  }
};

KeyWatcher::KeyWatcher(std::unique_ptr<WatcherKey> key, std::vector<uint8_t> recordBlob, int recordLength,
                       std::shared_ptr<WatcherSite> site, ThreadLauncher launcher, uint32_t pauseMs)
    : shared_(std::make_shared<Shared>()), launcher_(std::move(launcher)) {
  shared_->key = std::move(key);
  shared_->recordBlob = std::move(recordBlob);
  shared_->recordLength = recordLength;
  shared_->site = std::move(site);
  shared_->pauseMs = pauseMs;
}

KeyWatcher::~KeyWatcher() {
  Stop();
  CloseKey();
}

void KeyWatcher::Start() {
  // One thread per tile: a thread started since the last stop, or one that
  // outlived the stop's wait, keeps the key to itself.
  if (!ClaimPassLoop(*shared_, started_, [this] { shared_->state.store(-1); })) return;
  shared_->key->ResetAbort();
  started_ = true;
  Shared* shared = shared_.get();
  LaunchPassThread(shared_, [shared] { shared->Run(); }, launcher_, "watcher");
}

void KeyWatcher::Stop(uint32_t waitMs) {
  started_ = false;
  if (StopPassLoop(*shared_, [this] { shared_->key->Abort(); }, waitMs, "watcher")) shared_->key->ResetAbort();
}

int KeyWatcher::State() const { return shared_->state.load(); }

bool KeyWatcher::Running() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running;
}

void KeyWatcher::CloseKey() {
  if (!Running()) shared_->key->Close();
}

}  // namespace ostrel
