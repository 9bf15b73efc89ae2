#include "provider/logon_channel.h"

#include <utility>

namespace ostrel {

const char* ClaimVerdictText(ClaimVerdict verdict) noexcept {
  switch (verdict) {
    case ClaimVerdict::kGranted: return "touch confirmed";
    case ClaimVerdict::kNoClaim: return "no touch confirmed for this tile";
    case ClaimVerdict::kSpent: return "the touch for this tile was used or voided";
    case ClaimVerdict::kExpired: return "the touch for this tile expired";
    case ClaimVerdict::kFileChanged: return "the users file changed after the touch";
  }
  return "unknown";
}

void LogonChannel::Advise(std::shared_ptr<ChangeSink> sink, uintptr_t context) {
  std::shared_ptr<ChangeSink> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(sink_);
    sink_ = std::move(sink);
    context_ = context;
  }
  // `old` is released here, outside the lock.
}

void LogonChannel::UnAdvise() {
  std::shared_ptr<ChangeSink> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(sink_);
    sink_.reset();
    context_ = 0;
    defaultIndex_ = kNoDefault;
    autoLogon_ = false;
    confirmation_ = Confirmation();
  }
}

bool LogonChannel::Advised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_ != nullptr;
}

LogonChannel::State LogonChannel::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return State{defaultIndex_, autoLogon_};
}

std::shared_ptr<ChangeSink> LogonChannel::SetLocked(int32_t index, bool autoLogon, uintptr_t* context) {
  if (confirmation_.id != 0 && index != kNoDefault && index != confirmation_.index) confirmation_ = Confirmation();
  defaultIndex_ = index;
  autoLogon_ = autoLogon;
  *context = context_;
  return sink_;
}

bool LogonChannel::LiveLocked() const { return confirmation_.id != 0 && clock_() < confirmation_.expiry; }

void LogonChannel::Tell(const std::shared_ptr<ChangeSink>& sink, uintptr_t context) {
  if (sink) sink->CredentialsChanged(context);
}

bool LogonChannel::TakeDefault(int32_t index) {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (defaultIndex_ == index && !autoLogon_) {
      if (confirmation_.id != 0 && confirmation_.index != index) confirmation_ = Confirmation();
      return false;
    }
    sink = SetLocked(index, false, &context);
  }
  Tell(sink, context);
  return true;
}

void LogonChannel::ClearDefault() {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (defaultIndex_ == kNoDefault && !autoLogon_) return;
    // The old tile of a confirmed entry, left while the host enumerates the
    // new ones: the request stays for them, whichever order the host uses.
    if (LiveLocked() && confirmation_.index == defaultIndex_) return;
    sink = SetLocked(kNoDefault, false, &context);
  }
  Tell(sink, context);
}

void LogonChannel::Announce(int32_t index, bool autoLogon) {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = SetLocked(index, autoLogon, &context);
  }
  Tell(sink, context);
}

void LogonChannel::Confirm(int32_t index, const UsersFileStamp& stamp, uint32_t counter) {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    confirmation_ = Confirmation();
    if (stamp.valid) {
      confirmation_.id = ++lastId_;
      confirmation_.index = index;
      confirmation_.stamp = stamp;
      confirmation_.counter = counter;
      confirmation_.expiry = clock_() + kConfirmationLifetime;
    }
    sink = SetLocked(index, true, &context);
  }
  Tell(sink, context);
}

uint64_t LogonChannel::Claim(int32_t index, const UsersFileStamp& stamp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LiveLocked() || confirmation_.index != index || !confirmation_.stamp.Matches(stamp)) return 0;
  return confirmation_.id;
}

bool LogonChannel::Holds(uint64_t claim) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claim != 0 && confirmation_.id == claim && LiveLocked();
}

ClaimVerdict LogonChannel::Consume(uint64_t claim, const UsersFileStamp& current, uint32_t* counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (claim == 0) return ClaimVerdict::kNoClaim;
  if (confirmation_.id != claim) return ClaimVerdict::kSpent;
  const Confirmation taken = std::move(confirmation_);
  confirmation_ = Confirmation();
  // The auto-logon request was this confirmation's; it is spent with it.
  autoLogon_ = false;
  if (!(clock_() < taken.expiry)) return ClaimVerdict::kExpired;
  if (!taken.stamp.Matches(current)) return ClaimVerdict::kFileChanged;
  if (counter != nullptr) *counter = taken.counter;
  return ClaimVerdict::kGranted;
}

void LogonChannel::Void() {
  std::lock_guard<std::mutex> lock(mutex_);
  confirmation_ = Confirmation();
}

void LogonChannel::Reset() {
  std::shared_ptr<ChangeSink> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(sink_);
    sink_.reset();
    context_ = 0;
    defaultIndex_ = kNoDefault;
    autoLogon_ = false;
    confirmation_ = Confirmation();
  }
}

}  // namespace ostrel
