// Linux device port: /dev/hidrawN opened non-blocking, poll for timeouts.
// hidraw takes the report identifier as the first byte of every write (and
// drops it for devices without numbered reports) and delivers input reports
// without it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "key/device_port.h"
#include "key/posix_fd_port.h"

namespace {

std::string Utf16PathToNarrow(const std::u16string& path) {
  // Device paths are plain ASCII; anything else cannot name a device node.
  std::string narrow;
  narrow.reserve(path.size());
  for (char16_t c : path) {
    if (c == 0 || c > 0x7F) return std::string();
    narrow.push_back(static_cast<char>(c));
  }
  return narrow;
}

}  // namespace

PosixFdPort::~PosixFdPort() { Close(); }

bool PosixFdPort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  *capsKnown = false;
  const std::string narrow = Utf16PathToNarrow(path);
  if (narrow.empty()) return false;
#ifdef OSTREL_TEST_DEVICE_PORT
  if (IsSoftKeyPath(narrow)) {
    fd_ = ConnectSoftKey(narrow);
    stripReportIdOnWrite_ = true;
  } else
#endif
  {
    fd_ = ::open(narrow.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    stripReportIdOnWrite_ = false;
  }
  if (fd_ < 0) {
    fd_ = -1;
    return false;
  }
  // Room for a report-identifier byte in front of the 64-byte packet, as the
  // Windows driver reports it; hidraw delivers bare packets of U2F keys.
  caps->inputReportByteLength = 65;
  caps->outputReportByteLength = 65;
  *capsKnown = true;
  return true;
}

bool PosixFdPort::IsOpen() const { return fd_ >= 0; }

void PosixFdPort::Close() {
  readBuffer_ = nullptr;
  readLength_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PosixFdPort::StartRead(uint8_t* buffer, size_t length) {
  if (fd_ < 0 || buffer == nullptr || length == 0) return false;
  readBuffer_ = buffer;
  readLength_ = length;
  return true;
}

ReadWait PosixFdPort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  if (fd_ < 0 || readBuffer_ == nullptr) return ReadWait::kFailed;
  const uint64_t deadline = NowMilliseconds() + timeoutMs;
  for (;;) {
    const uint64_t now = NowMilliseconds();
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    struct pollfd pfd = {fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (ready == 0) return ReadWait::kTimeout;
    const ssize_t got = ::read(fd_, readBuffer_, readLength_);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
      // Nothing to read although poll said so: an error or hang-up condition
      // would make poll return at once for ever, so it ends the read.
      if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Fail();
      if (NowMilliseconds() >= deadline) return ReadWait::kTimeout;
      continue;
    }
    *count = static_cast<size_t>(got);
    readBuffer_ = nullptr;
    readLength_ = 0;
    // A zero-length read is an end of stream (socket closed); report it as a
    // completed empty read, which the caller treats as failure.
    return ReadWait::kDone;
  }
}

ReadWait PosixFdPort::Fail() {
  readBuffer_ = nullptr;
  readLength_ = 0;
  return ReadWait::kFailed;
}

size_t PosixFdPort::Write(const uint8_t* report, size_t length) {
  if (fd_ < 0 || report == nullptr || length == 0) return 0;
  const uint8_t* bytes = report;
  size_t size = length;
  if (stripReportIdOnWrite_) {
    // Datagram peers take the bare packet, as hidraw sends it to the device.
    if (report[0] != 0) return 0;
    ++bytes;
    --size;
  }
  const uint64_t deadline = NowMilliseconds() + kWriteTimeoutMs;
  for (;;) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put >= 0) return static_cast<size_t>(put) == size ? length : 0;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    const uint64_t now = NowMilliseconds();
    if (now >= deadline) return 0;
    struct pollfd pfd = {fd_, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return 0;
  }
}

std::unique_ptr<DevicePort> MakeSystemDevicePort() { return std::make_unique<PosixFdPort>(); }
