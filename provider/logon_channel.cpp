#include "provider/logon_channel.h"

#include <utility>

namespace ostrel {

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
  }
}

bool LogonChannel::Advised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_ != nullptr;
}

LogonChannel::State LogonChannel::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return State{defaultIndex_, autoLogon_, signatureCounter_};
}

std::shared_ptr<ChangeSink> LogonChannel::SetLocked(int32_t index, bool autoLogon, uintptr_t* context) {
  defaultIndex_ = index;
  autoLogon_ = autoLogon;
  signatureCounter_ = 0;
  *context = context_;
  return sink_;
}

void LogonChannel::Tell(const std::shared_ptr<ChangeSink>& sink, uintptr_t context) {
  if (sink) sink->CredentialsChanged(context);
}

bool LogonChannel::TakeDefault(int32_t index) {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (defaultIndex_ == index && !autoLogon_) return false;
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

void LogonChannel::AnnounceConfirmed(int32_t index, uint32_t counter) {
  std::shared_ptr<ChangeSink> sink;
  uintptr_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = SetLocked(index, true, &context);
    signatureCounter_ = counter;
  }
  Tell(sink, context);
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
    signatureCounter_ = 0;
  }
}

}  // namespace ostrel
