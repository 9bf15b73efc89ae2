// The provider's default tile and auto-logon request: the channel through
// which a tile's selection and a key watcher tell the host which tile to use
// and whether to log on with it at once.
//
// The host's thread (selection, enumeration, advise) and watcher threads use
// the channel at the same time. One lock guards the default index, the
// auto-logon flag and the events sink; each change sets both values together
// and takes its own reference to the sink before the lock is let go, so the
// sink is called outside the lock (a sink may call back into the provider)
// and cannot be freed under the caller by an UnAdvise on another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace ostrel {

// The host's events sink, as the channel sees it.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // Tells the host that the credentials changed; it enumerates again.
  virtual void CredentialsChanged(uintptr_t adviseContext) = 0;
};

class LogonChannel {
 public:
  static constexpr int32_t kNoDefault = -1;

  struct State {
    int32_t defaultIndex;
    bool autoLogon;
    // The signature counter of the key answer behind an auto-logon request
    // (0 otherwise, and for keys that count nothing).
    uint32_t signatureCounter = 0;
  };

  // Stores the sink (null: none) and its context, dropping any sink held before.
  void Advise(std::shared_ptr<ChangeSink> sink, uintptr_t context);
  // Drops the sink and clears the context.
  void UnAdvise();
  bool Advised() const;

  State Current() const;

  // A tile at `index` is being selected. When it is not the default yet, or
  // auto-logon is set, it becomes the default without auto-logon, the host is
  // told, and the result is true (the selection is answered "not yet").
  bool TakeDefault(int32_t index);
  // A tile is being deselected: when a default or auto-logon was set, both
  // are cleared and the host is told.
  void ClearDefault();
  // A watcher reports: the tile at `index` becomes the default with
  // `autoLogon`, and the host is told.
  void Announce(int32_t index, bool autoLogon);
  // A watcher reports a verified key answer with signature counter
  // `counter`: the tile at `index` becomes the default with auto-logon.
  void AnnounceConfirmed(int32_t index, uint32_t counter);

  // Back to the state of a freshly loaded module (tests).
  void Reset();

 private:
  // Sets both values under the lock and returns the sink to tell, if any.
  std::shared_ptr<ChangeSink> SetLocked(int32_t index, bool autoLogon, uintptr_t* context);
  static void Tell(const std::shared_ptr<ChangeSink>& sink, uintptr_t context);

  mutable std::mutex mutex_;
  int32_t defaultIndex_ = kNoDefault;
  bool autoLogon_ = false;
  uint32_t signatureCounter_ = 0;
  std::shared_ptr<ChangeSink> sink_;
  uintptr_t context_ = 0;
};

}  // namespace ostrel
