// The operating system's side of one HID device: open, one read at a time,
// blocking write. HIDDevice holds the channel state machine; a DevicePort only
// moves bytes. One implementation per operating system (hid_port_win.cpp,
// hid_port_linux.cpp); tests supply their own in-memory port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Report lengths of an open device, report identifier included.
struct DeviceCaps {
  uint16_t inputReportByteLength = 0;
  uint16_t outputReportByteLength = 0;
};

enum class ReadWait {
  kDone,     // the read completed; the byte count is valid
  kTimeout,  // nothing yet; the read stays outstanding
  kFailed,   // the read ended with an error; it is no longer outstanding
};

class DevicePort {
 public:
  virtual ~DevicePort() = default;

  // Opens `path` for reading and writing. Any handle open before is closed
  // first, and a read still outstanding on it is cancelled and collected, so
  // that no earlier buffer is written to afterwards.
  // Returns false when the device cannot be opened (the port is then closed).
  // On success `*capsKnown` tells whether `*caps` was filled. The system
  // ports open only paths that IsSystemDevicePath (key/device_path.h)
  // accepts, and fail, closed, when the device's attributes or capabilities
  // cannot be read; a port never writes while its report sizes are unknown.
  virtual bool Open(const std::u16string& path, DeviceCaps* caps,
                    bool* capsKnown) = 0;

  virtual bool IsOpen() const = 0;

  // True when the last Open failed because the system refused this process
  // access to the device (not because it is absent or not a HID device).
  virtual bool OpenWasDenied() const { return false; }

  // Cancels and collects an outstanding read, then releases the device.
  virtual void Close() = 0;

  // True when reads begin with the report-identifier byte (as the Windows HID
  // driver delivers them); false when the platform delivers bare packets.
  virtual bool ReadsCarryReportId() const = 0;

  // Starts reading one input report of at most `length` bytes into `buffer`.
  // The buffer must stay valid until AwaitRead reports kDone or kFailed, or
  // until Close/Open. Returns false when the read could not be started.
  virtual bool StartRead(uint8_t* buffer, size_t length) = 0;

  // Waits up to `timeoutMs` for the read started last. On kDone `*count` holds
  // the number of bytes delivered into the buffer.
  virtual ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) = 0;

  // Writes one output report (report identifier first) and waits for it to
  // complete, without touching an outstanding read. Returns the number of
  // bytes written, 0 on failure or when the device does not take the report
  // within a bounded time.
  virtual size_t Write(const uint8_t* report, size_t length) = 0;

  // Milliseconds of a monotonic clock, as used for the answer budgets.
  virtual uint64_t NowMilliseconds() const;

  // Ends the port's current and later waits at once; callable from any
  // thread while another thread uses the port. An outstanding read is
  // cancelled and collected before Abort returns; every later Open, StartRead,
  // AwaitRead and Write fails at once until ResetAbort. Ports that never wait
  // (in-memory test ports) may keep the default, which does nothing.
  virtual void Abort() noexcept {}
  // Lets the port be used again after Abort.
  virtual void ResetAbort() noexcept {}
};

// Milliseconds of the monotonic clock of this system.
uint64_t MonotonicMilliseconds();

// The port for real devices of this operating system.
std::unique_ptr<DevicePort> MakeSystemDevicePort();

// How long a write may take before it is abandoned (a device that never
// accepts its output report must not hang the caller).
constexpr uint32_t kWriteTimeoutMs = 5000;
