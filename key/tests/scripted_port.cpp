#include "key/tests/scripted_port.h"

#include <algorithm>
#include <cstring>

void ScriptedDevice::Send(const std::vector<uint8_t>& packet, uint64_t delayMs) {
  std::vector<uint8_t> bytes;
  if (readsCarryReportId) bytes.push_back(0);
  bytes.insert(bytes.end(), packet.begin(), packet.end());
  SendRaw(bytes, delayMs);
}

void ScriptedDevice::SendRaw(const std::vector<uint8_t>& bytes, uint64_t delayMs) {
  const uint64_t after = inbound.empty() ? now : std::max(now, inbound.back().at);
  inbound.push_back(Inbound{after + delayMs, bytes, false});
}

void ScriptedDevice::SendReadError(uint64_t delayMs) {
  const uint64_t after = inbound.empty() ? now : std::max(now, inbound.back().at);
  inbound.push_back(Inbound{after + delayMs, {}, true});
}

bool ScriptedPort::Open(const std::u16string&, DeviceCaps* caps, bool* capsKnown) {
  Close();
  ++device_->opens;
  *capsKnown = false;
  if (!device_->openSucceeds) return false;
  device_->open = true;
  if (device_->capsKnown) {
    *caps = device_->caps;
    *capsKnown = true;
  }
  return true;
}

void ScriptedPort::Close() {
  device_->open = false;
  device_->readOutstanding = false;
  buffer_ = nullptr;
  length_ = 0;
}

bool ScriptedPort::StartRead(uint8_t* buffer, size_t length) {
  if (!device_->open) return false;
  ++device_->readsStarted;
  device_->readOutstanding = true;
  buffer_ = buffer;
  length_ = length;
  return true;
}

ReadWait ScriptedPort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  ScriptedDevice& d = *device_;
  if (!d.open || !d.readOutstanding) return ReadWait::kFailed;
  if (d.inbound.empty() && !d.floodPacket.empty()) d.Send(d.floodPacket, d.floodIntervalMs);
  if (d.inbound.empty() || d.inbound.front().at > d.now + timeoutMs) {
    d.now += timeoutMs;
    return ReadWait::kTimeout;
  }
  ScriptedDevice::Inbound next = std::move(d.inbound.front());
  d.inbound.pop_front();
  d.now = std::max(d.now, next.at);
  d.readOutstanding = false;
  if (next.readError) return ReadWait::kFailed;
  const size_t n = std::min(length_, next.bytes.size());
  if (n > 0) std::memcpy(buffer_, next.bytes.data(), n);
  *count = n;
  return ReadWait::kDone;
}

size_t ScriptedPort::Write(const uint8_t* report, size_t length) {
  if (!device_->open || device_->writeFails) return 0;
  std::vector<uint8_t> written(report, report + length);
  device_->writes.push_back(written);
  if (device_->onWrite) device_->onWrite(*device_, written);
  return length;
}
