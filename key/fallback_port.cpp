#include "key/fallback_port.h"

#include <atomic>

#include "common/diagnostics.h"
#include "key/service_port.h"

namespace {

std::atomic<bool> g_directDenied{false};

}  // namespace

bool DirectKeyAccessDenied() noexcept { return g_directDenied.load(); }
void NoteDirectKeyAccessDenied() noexcept { g_directDenied.store(true); }
void ForgetDirectKeyAccessDenied() noexcept { g_directDenied.store(false); }

FallbackDevicePort::FallbackDevicePort(std::unique_ptr<DevicePort> direct, std::unique_ptr<DevicePort> service)
    : direct_(std::move(direct)), service_(std::move(service)) {}

bool FallbackDevicePort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  if (direct_->Open(path, caps, capsKnown)) {
    active_ = direct_.get();
    return true;
  }
  if (!direct_->OpenWasDenied() || !service_) return false;
  if (!DirectKeyAccessDenied()) OSTREL_REPORT_EVENT("the key may not be opened here; asking the key service");
  NoteDirectKeyAccessDenied();
  if (!service_->Open(path, caps, capsKnown)) {
    OSTREL_REPORT_EVENT("the key service is not reachable");
    return false;
  }
  active_ = service_.get();
  return true;
}

bool FallbackDevicePort::IsOpen() const { return active_ != nullptr && active_->IsOpen(); }

void FallbackDevicePort::Close() {
  direct_->Close();
  if (service_) service_->Close();
  active_ = nullptr;
}

bool FallbackDevicePort::ReadsCarryReportId() const {
  return active_ != nullptr ? active_->ReadsCarryReportId() : direct_->ReadsCarryReportId();
}

bool FallbackDevicePort::StartRead(uint8_t* buffer, size_t length) {
  return active_ != nullptr && active_->StartRead(buffer, length);
}

ReadWait FallbackDevicePort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  return active_ != nullptr ? active_->AwaitRead(timeoutMs, count) : ReadWait::kFailed;
}

size_t FallbackDevicePort::Write(const uint8_t* report, size_t length) {
  return active_ != nullptr ? active_->Write(report, length) : 0;
}

uint64_t FallbackDevicePort::NowMilliseconds() const { return direct_->NowMilliseconds(); }

void FallbackDevicePort::Abort() noexcept {
  direct_->Abort();
  if (service_) service_->Abort();
}

void FallbackDevicePort::ResetAbort() noexcept {
  direct_->ResetAbort();
  if (service_) service_->ResetAbort();
}

std::unique_ptr<DevicePort> MakeKeyPortWithServiceFallback() {
  return std::make_unique<FallbackDevicePort>(MakeSystemDevicePort(),
                                              std::make_unique<ServicePort>(MakeServicePipeConnection()));
}

std::u16string FindReachableKeyPath(const std::function<std::u16string()>& preferredKey,
                                    const ServiceKeyLister& serviceKeys) noexcept {
  if (!DirectKeyAccessDenied()) return FindKeyPath(preferredKey);
  try {
    const std::vector<RawHidDevice> keys = serviceKeys ? serviceKeys() : ListServiceKeys();
    return SelectKeyPath(keys, preferredKey);
  } catch (...) {
    OSTREL_REPORT_EVENT("the service's key list could not be read");
    return std::u16string();
  }
}
