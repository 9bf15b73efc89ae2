// The Linux device port: one non-blocking file descriptor, poll for timeouts.
#pragma once

#include <string>

#include "key/device_port.h"

class PosixFdPort : public DevicePort {
 public:
  PosixFdPort() = default;
  ~PosixFdPort() override;
  PosixFdPort(const PosixFdPort&) = delete;
  PosixFdPort& operator=(const PosixFdPort&) = delete;

  bool Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) override;
  bool IsOpen() const override;
  void Close() override;
  bool ReadsCarryReportId() const override { return false; }
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;

 private:
  ReadWait Fail();

  int fd_ = -1;
  bool stripReportIdOnWrite_ = false;
  // The read started last: on Linux nothing is in flight in the kernel, the
  // read happens when the descriptor becomes readable.
  uint8_t* readBuffer_ = nullptr;
  size_t readLength_ = 0;
};

#ifdef OSTREL_TEST_DEVICE_PORT
// Software key reached through a Unix datagram socket (test builds only).
bool IsSoftKeyPath(const std::string& path);
int ConnectSoftKey(const std::string& path);
#endif
