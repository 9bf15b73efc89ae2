// One open HID device through which whole 64-byte packets are written and
// read. Keeps the two pieces of U2FHID channel state that the transport needs
// (channel identifier and INIT nonce). Used by one thread at a time,
// except Abort and ResetAbort, which any thread may call. No operation lets
// an exception out: allocation failure is reported as that operation's
// failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "key/device_port.h"

constexpr size_t kHidPacketSize = 64;
constexpr size_t kHidReportSize = kHidPacketSize + 1;  // report identifier 0 + packet
constexpr uint32_t kBroadcastChannel = 0xFFFFFFFF;

class HIDDevice {
 public:
  // A device on the operating system's port.
  HIDDevice();
  // A device on a port of the caller's choosing (tests, fuzzing).
  explicit HIDDevice(std::unique_ptr<DevicePort> port);
  ~HIDDevice();
  HIDDevice(const HIDDevice&) = delete;
  HIDDevice& operator=(const HIDDevice&) = delete;

  // Closes the device if open and remembers `path` for the next Open (an
  // empty path when the copy cannot be made, so that Open then fails).
  void SetPath(const std::u16string& path) noexcept;
  const std::u16string& Path() const { return path_; }

  // Opens the remembered path. Sets channelId to broadcast first, whatever the
  // outcome. Returns 1 when the device was opened, 0 otherwise. The port
  // opens only device paths of its system's HID class (IsSystemDevicePath),
  // and a device whose attributes or capabilities cannot be read is closed
  // again and gives 0: nothing is ever written to a device of unknown report
  // sizes.
  int Open() noexcept;

  // Delivers one packet into `out` (64 bytes). Waits at most `timeoutMs` for a
  // report. Returns the number of packet bytes delivered (at most 64), or 0 on
  // timeout or error. A read that timed out stays outstanding and is collected
  // by the next Read, which issues no new read.
  size_t Read(uint8_t* out, uint32_t timeoutMs) noexcept;

  // Writes one 65-byte report (identifier 0 + packet) and waits for it.
  // Returns 65 when all of it was written, else 0 (also at once when the
  // device is closed or its report sizes are unknown). Leaves an outstanding
  // read alone.
  size_t Write(const uint8_t* report) noexcept;

  // Releases the device; caps, read buffer and path stay.
  void Close() noexcept;

  bool IsOpen() const noexcept;

  // Makes the exchange in progress on this device (on another thread) fail
  // within milliseconds whatever the device does: the port's waits end, and
  // a read or write still outstanding is cancelled and collected before
  // Abort returns. Every later Open, Read and Write fails at once, until
  // ResetAbort. Safe to call from any thread while the object exists.
  void Abort() noexcept;
  void ResetAbort() noexcept;

  bool ReadPending() const noexcept { return readPending_; }
  const DeviceCaps& Caps() const noexcept { return caps_; }
  uint64_t NowMilliseconds() const noexcept;

  // U2FHID channel state, kept here for the transport.
  std::array<uint8_t, 8> nonce{};
  uint32_t channelId = kBroadcastChannel;
  // Capability flags of the key's last INIT answer (CTAPHID: 0x01 WINK,
  // 0x04 CBOR, 0x08 NMSG); 0 until a channel was obtained.
  uint8_t capabilities = 0;

 private:
  std::unique_ptr<DevicePort> port_;
  std::u16string path_;
  DeviceCaps caps_;
  bool capsKnown_ = false;  // caps_ and readBuffer_ belong to the open device
  bool readPending_ = false;
  std::vector<uint8_t> readBuffer_;
};
