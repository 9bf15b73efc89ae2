// The provider's default tile and auto-logon request: the channel through
// which a tile's selection and a key watcher tell the host which tile to use
// and whether to log on with it at once. It also owns the one confirmation a
// verified touch gives: the only thing that lets a tile hand out its logon.
//
// The host's thread (selection, enumeration, advise) and watcher threads use
// the channel at the same time. One lock guards the default index, the
// auto-logon flag, the confirmation and the events sink; each change sets
// both values together and takes its own reference to the sink before the
// lock is let go, so the sink is called outside the lock (a sink may call
// back into the provider) and cannot be freed under the caller by an
// UnAdvise on another thread.
//
// A confirmation names the entry's position, the users file's stamp when
// the confirmed tile was made, the key answer's signature counter and an
// expiry. A tile made for that entry from the same file while the
// confirmation lives takes a claim on it; the claim serves one logon
// (Consume removes the confirmation whatever follows). These void it: a
// new usage scenario, UnAdvise, the default moving to another entry (a
// selection or an announcement), a changed users file, the expiry, and a
// newer confirmation. A deselection does not, nor does it drop the default
// and auto-logon request of a live confirmation: the host deselects the old
// tiles while it enumerates the new ones that the confirmation is meant for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "provider/users_file_stamp.h"

namespace ostrel {

// The host's events sink, as the channel sees it.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // Tells the host that the credentials changed; it enumerates again.
  virtual void CredentialsChanged(uintptr_t adviseContext) = 0;
};

using ChannelClock = std::function<std::chrono::steady_clock::time_point()>;

// How long a touch stays good for its logon. Long enough for a person to
// press the sign-in button the logon screen may show instead of logging on
// at once; short enough that a confirmed screen left alone is soon inert.
constexpr std::chrono::seconds kConfirmationLifetime{60};

// Why Consume gave no logon.
enum class ClaimVerdict {
  kGranted,      // the confirmation was live and is now spent
  kNoClaim,      // the tile was made without one
  kSpent,        // consumed already, voided, or replaced by a newer touch
  kExpired,      // outlived kConfirmationLifetime (now spent)
  kFileChanged,  // the users file changed since (now spent)
};

// The diagnostics text of a verdict.
const char* ClaimVerdictText(ClaimVerdict verdict) noexcept;

class LogonChannel {
 public:
  static constexpr int32_t kNoDefault = -1;

  struct State {
    int32_t defaultIndex;
    bool autoLogon;
  };

  explicit LogonChannel(ChannelClock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // Stores the sink (null: none) and its context, dropping any sink held before.
  void Advise(std::shared_ptr<ChangeSink> sink, uintptr_t context);
  // Drops the sink and clears the context, the default, the auto-logon
  // request and the confirmation: the host's session with the provider ends.
  void UnAdvise();
  bool Advised() const;

  State Current() const;

  // A tile at `index` is being selected. When it is not the default yet, or
  // auto-logon is set, it becomes the default without auto-logon, the host is
  // told, and the result is true (the selection is answered "not yet"). The
  // selection of another entry voids the confirmation.
  bool TakeDefault(int32_t index);
  // A tile is being deselected: when a default or auto-logon was set, both
  // are cleared and the host is told; but while a live confirmation is for
  // the default entry, nothing changes (the host deselects the old tiles as
  // it enumerates the new ones the request is meant for).
  void ClearDefault();
  // A watcher or the attach scan reports: the tile at `index` becomes the
  // default with `autoLogon`, and the host is told. A default moved to
  // another entry voids the confirmation.
  void Announce(int32_t index, bool autoLogon);
  // A watcher verified a touch of the key of the entry at `index`, whose
  // tile was made from the users file with `stamp`; `counter` is the
  // answer's signature counter. Records the confirmation (replacing any
  // other) and announces the tile with auto-logon.
  void Confirm(int32_t index, const UsersFileStamp& stamp, uint32_t counter);

  // The claim for a tile being made for `index` from the file with `stamp`:
  // non-zero when a live confirmation is for that entry and file.
  uint64_t Claim(int32_t index, const UsersFileStamp& stamp) const;
  // Whether `claim` still names the live, unexpired confirmation.
  bool Holds(uint64_t claim) const;
  // Spends the confirmation `claim` names, whatever the verdict, when it is
  // the live one. On kGranted, `*counter` is the answer's signature counter.
  ClaimVerdict Consume(uint64_t claim, const UsersFileStamp& current, uint32_t* counter);
  // Drops the confirmation (a new usage scenario).
  void Void();

  // Back to the state of a freshly loaded module (tests).
  void Reset();

 private:
  struct Confirmation {
    uint64_t id = 0;  // 0: none
    int32_t index = kNoDefault;
    UsersFileStamp stamp;
    uint32_t counter = 0;
    std::chrono::steady_clock::time_point expiry;
  };

  // Sets both values under the lock and returns the sink to tell, if any.
  std::shared_ptr<ChangeSink> SetLocked(int32_t index, bool autoLogon, uintptr_t* context);
  bool LiveLocked() const;
  static void Tell(const std::shared_ptr<ChangeSink>& sink, uintptr_t context);

  ChannelClock clock_;
  mutable std::mutex mutex_;
  int32_t defaultIndex_ = kNoDefault;
  bool autoLogon_ = false;
  Confirmation confirmation_;
  uint64_t lastId_ = 0;
  std::shared_ptr<ChangeSink> sink_;
  uintptr_t context_ = 0;
};

}  // namespace ostrel
