#include "provider/attach_scan.h"

#include <chrono>
#include <utility>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "provider/pass_thread.h"

namespace ostrel {

void AttachmentLog::MarkAsked(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  asked_.insert(index);
}

bool AttachmentLog::TakeUnasked(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_.insert(index).second;
}

void AttachmentLog::Detached() {
  std::lock_guard<std::mutex> lock(mutex_);
  asked_.clear();
  found_ = false;
}

void AttachmentLog::MarkFound() {
  std::lock_guard<std::mutex> lock(mutex_);
  found_ = true;
}

bool AttachmentLog::Found() {
  std::lock_guard<std::mutex> lock(mutex_);
  return found_;
}

AttachmentLog& CurrentAttachmentLog() noexcept {
  static AttachmentLog log;
  return log;
}

std::mutex& KeyUseLock() noexcept {
  static std::mutex lock;
  return lock;
}

struct KeyAttachScan::Shared : PassLoop {
  std::unique_ptr<ScanKey> key;
  std::shared_ptr<ScanSite> site;
  std::shared_ptr<AttachmentLog> log;

  // Asks the key about the entries not asked yet; the index of the first
  // one it holds, or -1.
  int32_t AskEntries(const std::u16string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScanBudgetMs);
    const std::vector<ScanEntry> entries = site->Entries();
    int32_t match = -1;
    for (size_t i = 0; i < entries.size() && match < 0; ++i) {
      if (stopRequested.load() || site->WatcherBusy()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        OSTREL_REPORT_EVENT("key scan ran out of time; remaining entries not asked");
        break;
      }
      const int32_t index = static_cast<int32_t>(i);
      const ScanEntry& entry = entries[i];
      if (entry.recordLength < 0 || static_cast<size_t>(entry.recordLength) > kWatcherRecordSize) continue;
      if (!log->TakeUnasked(index)) continue;
      uint8_t record[kWatcherRecordSize] = {};
      HandleCheck answer = HandleCheck::kFailed;
      if (site->UnprotectRecord(entry.recordBlob, record, static_cast<size_t>(entry.recordLength))) {
        answer = key->Check(path, record);
      } else {
        OSTREL_REPORT_EVENT("registration record does not open");
      }
      SecureWipe(record, sizeof(record));
      if (answer == HandleCheck::kMine) match = index;
    }
    key->Close();
    return match;
  }

  void Pass() {
    const std::u16string path = site->FindKeyPath();
    if (path.empty()) {
      log->Detached();
      return;
    }
    int32_t match = -1;
    {
      std::lock_guard<std::mutex> keyUse(KeyUseLock());
      // A running watcher has the key: it is not asked behind its back.
      if (site->WatcherBusy() || log->Found()) return;
      match = AskEntries(path);
      if (match >= 0) log->MarkFound();
    }
    if (match >= 0 && !stopRequested.load() && site->CurrentDefault() != match) site->Announce(match);
  }

  void Run() {
    while (!Pause()) Pass();
  }
};

KeyAttachScan::KeyAttachScan(std::unique_ptr<ScanKey> key, std::shared_ptr<ScanSite> site,
                             std::shared_ptr<AttachmentLog> log, ThreadLauncher launcher, uint32_t pauseMs)
    : shared_(std::make_shared<Shared>()), launcher_(std::move(launcher)) {
  shared_->key = std::move(key);
  shared_->site = std::move(site);
  shared_->log = std::move(log);
  shared_->pauseMs = pauseMs;
}

KeyAttachScan::~KeyAttachScan() { Stop(); }

void KeyAttachScan::Start() {
  if (!ClaimPassLoop(*shared_, started_)) return;
  shared_->key->ResetAbort();
  started_ = true;
  Shared* shared = shared_.get();
  LaunchPassThread(shared_, [shared] { shared->Run(); }, launcher_, "key scan");
}

void KeyAttachScan::Stop(uint32_t waitMs) {
  started_ = false;
  StopPassLoop(*shared_, [this] { shared_->key->Abort(); }, waitMs, "key scan");
}

bool KeyAttachScan::Running() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running;
}

void KeyAttachScan::Pass() {
  try {
    shared_->Pass();
  } catch (...) {
    OSTREL_REPORT_EVENT("key scan pass threw");
  }
}

}  // namespace ostrel
