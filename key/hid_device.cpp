#include "key/hid_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "common/diagnostics.h"

uint64_t MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t DevicePort::NowMilliseconds() const { return MonotonicMilliseconds(); }

HIDDevice::HIDDevice() : HIDDevice(MakeSystemDevicePort()) {}

HIDDevice::HIDDevice(std::unique_ptr<DevicePort> port) : port_(std::move(port)) {}

HIDDevice::~HIDDevice() { Close(); }

void HIDDevice::SetPath(const std::u16string& path) noexcept {
  Close();
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_FAILURE("allocation", 0);
    path_.clear();
  }
}

int HIDDevice::Open() noexcept {
  channelId = kBroadcastChannel;
  // Opening replaces the earlier handle; the port collects a read still
  // outstanding on it, so the next Read never waits for the old handle.
  readPending_ = false;
  capsKnown_ = false;
  if (!port_) return 0;
  try {
    DeviceCaps caps;
    bool capsKnown = false;
    if (!port_->Open(path_, &caps, &capsKnown)) return 0;
    if (!capsKnown || caps.inputReportByteLength == 0) {
      OSTREL_REPORT_EVENT("the device's report sizes are unknown");
      port_->Close();
      return 0;
    }
    readBuffer_.assign(static_cast<size_t>(caps.inputReportByteLength) + 100, 0);
    caps_ = caps;
    capsKnown_ = true;
    return 1;
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_FAILURE("allocation", 0);
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
  Close();
  return 0;
}

size_t HIDDevice::Read(uint8_t* out, uint32_t timeoutMs) noexcept {
  if (!IsOpen() || !capsKnown_ || readBuffer_.empty()) return 0;
  const size_t reportLength = caps_.inputReportByteLength;
  if (reportLength == 0) return 0;
  try {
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
  } catch (...) {
    // Ports do not allocate while reading; should one throw, the device is
    // closed so that no read stays outstanding into the buffer.
    OSTREL_REPORT_EVENT("unexpected exception");
    Close();
    return 0;
  }
}

size_t HIDDevice::Write(const uint8_t* report) noexcept {
  if (!IsOpen() || !capsKnown_) return 0;
  try {
    return port_->Write(report, kHidReportSize) == kHidReportSize ? kHidReportSize : 0;
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
    return 0;
  }
}

void HIDDevice::Close() noexcept {
  try {
    if (port_) port_->Close();
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
  readPending_ = false;
}

bool HIDDevice::IsOpen() const noexcept { return port_ && port_->IsOpen(); }

void HIDDevice::Abort() noexcept {
  if (port_) port_->Abort();
}

void HIDDevice::ResetAbort() noexcept {
  if (port_) port_->ResetAbort();
}

uint64_t HIDDevice::NowMilliseconds() const noexcept {
  return port_ ? port_->NowMilliseconds() : MonotonicMilliseconds();
}
