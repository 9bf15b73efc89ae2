// The Windows device port (hid_port_win.cpp).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "key/device_port.h"

class WinDevicePort : public DevicePort {
 public:
  WinDevicePort();
  ~WinDevicePort() override;
  WinDevicePort(const WinDevicePort&) = delete;
  WinDevicePort& operator=(const WinDevicePort&) = delete;

  bool Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) override;
  bool IsOpen() const override;
  bool OpenWasDenied() const override { return openDenied_; }
  void Close() override;
  bool ReadsCarryReportId() const override { return true; }
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;
  void Abort() noexcept override;
  void ResetAbort() noexcept override;

 private:
  // Waits for `ioEvent` or the abort event, at most `timeoutMs`. Returns
  // WAIT_OBJECT_0 when the I/O completed, WAIT_TIMEOUT, or WAIT_ABANDONED
  // for an abort (and WAIT_FAILED when the wait itself failed).
  DWORD WaitForIo(HANDLE ioEvent, DWORD timeoutMs) const;
  // Cancels the operation of `record` (if still running) and waits until it
  // has completed, so that its buffer is no longer written to.
  void CancelAndCollect(OVERLAPPED* record);

  // Guards the handle, the in-flight marks and the abort mark against Abort
  // on another thread. Never held across a wait for the device, only across
  // the wait for a cancelled operation to complete.
  SRWLOCK lock_ = SRWLOCK_INIT;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  HANDLE abortEvent_ = nullptr;  // manual reset; lives as long as the port
  OVERLAPPED readRecord_;
  OVERLAPPED writeRecord_;
  bool readInFlight_ = false;
  bool writeInFlight_ = false;
  bool reportSizesKnown_ = false;
  bool openDenied_ = false;  // the last Open failed with access denied
  std::atomic<bool> aborted_{false};
};

#ifdef OSTREL_TEST_DEVICE_PORT
// Software key reached through a message-mode named pipe (test builds only).
bool IsSoftKeyPipePath(const std::u16string& path);
// Puts the pipe in message read mode and gives the fixed report lengths.
bool UseSoftKeyPipe(HANDLE pipe, DeviceCaps* caps);
// True when the test switch OSTREL_TEST_DENY_DIRECT_KEY=1 makes this
// process's direct opens fail with access denied, as an unelevated process's
// opens of a security key do on Windows 10 1903 and later.
bool DirectKeyOpenDeniedForTest();
#endif
