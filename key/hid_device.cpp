#include "key/hid_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

uint64_t MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t DevicePort::NowMilliseconds() const { return MonotonicMilliseconds(); }

HIDDevice::HIDDevice() : HIDDevice(MakeSystemDevicePort()) {}

HIDDevice::HIDDevice(std::unique_ptr<DevicePort> port) : port_(std::move(port)) {}

HIDDevice::~HIDDevice() { Close(); }

void HIDDevice::SetPath(const std::u16string& path) {
  Close();
  path_ = path;
}

int HIDDevice::Open() {
  channelId = kBroadcastChannel;
  // Opening replaces the earlier handle; the port collects a read still
  // outstanding on it, so the next Read never waits for the old handle.
  readPending_ = false;
  DeviceCaps caps;
  bool capsKnown = false;
  if (!port_ || !port_->Open(path_, &caps, &capsKnown)) return 0;
  if (capsKnown) {
    caps_ = caps;
    readBuffer_.assign(static_cast<size_t>(caps_.inputReportByteLength) + 100, 0);
  }
  return 1;
}

size_t HIDDevice::Read(uint8_t* out, uint32_t timeoutMs) {
  if (!IsOpen() || readBuffer_.empty()) return 0;
  const size_t reportLength = caps_.inputReportByteLength;
  if (reportLength == 0) return 0;
  if (!readPending_) {
    readPending_ = true;
    std::memset(readBuffer_.data(), 0, reportLength);
    if (!port_->StartRead(readBuffer_.data(), reportLength)) {
      readPending_ = false;
      return 0;
    }
  }
  size_t count = 0;
  switch (port_->AwaitRead(timeoutMs, &count)) {
    case ReadWait::kTimeout:
      return 0;
    case ReadWait::kFailed:
      readPending_ = false;
      return 0;
    case ReadWait::kDone:
      readPending_ = false;
      break;
  }
  count = std::min(count, reportLength);  // a port never reports more than asked
  if (count == 0) return 0;
  const uint8_t* packet = readBuffer_.data();
  if (port_->ReadsCarryReportId() && packet[0] == 0) {
    ++packet;
    --count;
  }
  const size_t delivered = std::min(count, kHidPacketSize);
  std::memcpy(out, packet, delivered);
  return delivered;
}

size_t HIDDevice::Write(const uint8_t* report) {
  if (!IsOpen()) return 0;
  return port_->Write(report, kHidReportSize) == kHidReportSize ? kHidReportSize : 0;
}

void HIDDevice::Close() {
  if (port_) port_->Close();
  readPending_ = false;
}

bool HIDDevice::IsOpen() const { return port_ && port_->IsOpen(); }

void HIDDevice::Abort() noexcept {
  if (port_) port_->Abort();
}

void HIDDevice::ResetAbort() noexcept {
  if (port_) port_->ResetAbort();
}

uint64_t HIDDevice::NowMilliseconds() const {
  return port_ ? port_->NowMilliseconds() : MonotonicMilliseconds();
}
