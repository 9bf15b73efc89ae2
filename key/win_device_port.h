// The Windows device port (hid_port_win.cpp).
#pragma once

#include <windows.h>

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
  void Close() override;
  bool ReadsCarryReportId() const override { return true; }
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  OVERLAPPED readRecord_;
  OVERLAPPED writeRecord_;
  bool readInFlight_ = false;
};

#ifdef OSTREL_TEST_DEVICE_PORT
// Software key reached through a message-mode named pipe (test builds only).
bool IsSoftKeyPipePath(const std::u16string& path);
// Puts the pipe in message read mode and gives the fixed report lengths.
bool UseSoftKeyPipe(HANDLE pipe, DeviceCaps* caps);
#endif
