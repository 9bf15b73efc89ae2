// The Linux device port: one non-blocking file descriptor, poll for timeouts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "key/device_port.h"

class PosixFdPort : public DevicePort {
 public:
  PosixFdPort();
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
  void Abort() noexcept override;
  void ResetAbort() noexcept override;

 private:
  ReadWait Fail();
  // Polls the descriptor for `events` and the abort descriptor, at most
  // `timeoutMs`. Returns the descriptor's ready events, 0 on timeout, -1 on
  // abort or a failed poll.
  int PollDevice(short events, int timeoutMs);

  int fd_ = -1;
  // Readable while an abort is in force (an eventfd); -1 when it could not
  // be made, and then the port does not open.
  int abortFd_ = -1;
  bool stripReportIdOnWrite_ = false;
  bool reportSizesKnown_ = false;
  // The read started last: on Linux nothing is in flight in the kernel, the
  // read happens when the descriptor becomes readable.
  uint8_t* readBuffer_ = nullptr;
  size_t readLength_ = 0;
  // Held around every transfer into or out of the caller's buffers and
  // around the abort mark, so that once Abort returns no read delivers into
  // a buffer any more.
  std::mutex lock_;
  std::atomic<bool> aborted_{false};
};

#ifdef OSTREL_TEST_DEVICE_PORT
// Software key reached through a Unix datagram socket (test builds only).
bool IsSoftKeyPath(const std::string& path);
int ConnectSoftKey(const std::string& path);
#endif
