// An in-memory device with its own clock, for deterministic transport tests
// and fuzzing. The test keeps a ScriptedDevice and hands the HIDDevice a
// ScriptedPort over it. Time passes only while a read waits: a read that finds
// no report due within its timeout advances the clock by the whole timeout.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "key/device_port.h"

struct ScriptedDevice {
  // One input report as the platform delivers it, due at `at` on the clock.
  struct Inbound {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    bool readError = false;
  };

  // Behaviour of the port.
  bool openSucceeds = true;
  bool capsKnown = true;
  DeviceCaps caps{65, 65};
  bool readsCarryReportId = true;  // Windows-like: reports begin with identifier 0
  bool writeFails = false;

  // Clock and traffic.
  uint64_t now = 1000;
  std::deque<Inbound> inbound;
  std::vector<std::vector<uint8_t>> writes;  // every report written, identifier included
  // Called after every write with the written report.
  std::function<void(ScriptedDevice&, const std::vector<uint8_t>&)> onWrite;
  // When set and nothing else is queued, this packet arrives every
  // floodIntervalMs, for ever.
  std::vector<uint8_t> floodPacket;
  uint64_t floodIntervalMs = 1;

  // Counters the tests look at.
  int opens = 0;
  int readsStarted = 0;
  bool open = false;
  bool readOutstanding = false;

  // Queues a 64-byte packet `delayMs` from now, with identifier 0 in front
  // when reports carry one.
  void Send(const std::vector<uint8_t>& packet, uint64_t delayMs = 0);
  // Queues raw report bytes exactly as given.
  void SendRaw(const std::vector<uint8_t>& bytes, uint64_t delayMs = 0);
  void SendReadError(uint64_t delayMs = 0);
};

class ScriptedPort : public DevicePort {
 public:
  explicit ScriptedPort(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}

  bool Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) override;
  bool IsOpen() const override { return device_->open; }
  void Close() override;
  bool ReadsCarryReportId() const override { return device_->readsCarryReportId; }
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;
  uint64_t NowMilliseconds() const override { return device_->now; }

 private:
  std::shared_ptr<ScriptedDevice> device_;
  uint8_t* buffer_ = nullptr;
  size_t length_ = 0;
};

inline std::unique_ptr<DevicePort> MakeScriptedPort(const std::shared_ptr<ScriptedDevice>& device) {
  return std::make_unique<ScriptedPort>(device);
}
