// Linux device port: /dev/hidrawN opened non-blocking, poll for timeouts.
// hidraw takes the report identifier as the first byte of every write (and
// drops it for devices without numbered reports) and delivers input reports
// without it. Every poll also watches the port's abort eventfd, so that
// Abort on another thread ends it at once.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/diagnostics.h"
#include "key/device_path.h"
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

// Checks that `fd` is a hidraw device whose identity and report descriptor
// can be read. False (after reporting why) otherwise.
bool IsReadableHidraw(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    OSTREL_REPORT_FAILURE("fstat", errno);
    return false;
  }
  if (!S_ISCHR(status.st_mode)) {
    OSTREL_REPORT_EVENT("the path is not a character device");
    return false;
  }
  struct hidraw_devinfo info;
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
    OSTREL_REPORT_FAILURE("HIDIOCGRAWINFO", errno);
    return false;
  }
  int descriptorSize = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) != 0 || descriptorSize <= 0) {
    OSTREL_REPORT_FAILURE("HIDIOCGRDESCSIZE", errno);
    return false;
  }
  return true;
}

}  // namespace

bool IsSystemDevicePath(const std::u16string& path) noexcept {
#ifdef OSTREL_TEST_DEVICE_PORT
  static const char16_t kSoftKeyPrefix[] = u"softu2f:";
  if (path.compare(0, sizeof(kSoftKeyPrefix) / sizeof(char16_t) - 1, kSoftKeyPrefix) == 0)
    return true;
#endif
  return IsHidrawNodePath(path);
}

PosixFdPort::PosixFdPort() {
  abortFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (abortFd_ < 0) OSTREL_REPORT_FAILURE("eventfd", errno);
}

PosixFdPort::~PosixFdPort() {
  Close();
  if (abortFd_ >= 0) ::close(abortFd_);
}

bool PosixFdPort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  *capsKnown = false;
  if (aborted_ || abortFd_ < 0) return false;
  if (!IsSystemDevicePath(path)) {
    OSTREL_REPORT_EVENT("refused a path that is not a hidraw node");
    return false;
  }
  const std::string narrow = Utf16PathToNarrow(path);
  if (narrow.empty()) return false;
  int fd = -1;
  bool strip = false;
#ifdef OSTREL_TEST_DEVICE_PORT
  if (IsSoftKeyPath(narrow)) {
    fd = ConnectSoftKey(narrow);
    strip = true;
    if (fd < 0) OSTREL_REPORT_FAILURE("connect", errno);
  } else
#endif
  {
    fd = ::open(narrow.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      OSTREL_REPORT_FAILURE("open", errno);
    } else if (!IsReadableHidraw(fd)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (aborted_) {  // an abort that came while the device was being opened wins
    ::close(fd);
    return false;
  }
  fd_ = fd;
  stripReportIdOnWrite_ = strip;
  reportSizesKnown_ = true;
  // Room for a report-identifier byte in front of the 64-byte packet, as the
  // Windows driver reports it; hidraw delivers bare packets of U2F keys.
  caps->inputReportByteLength = 65;
  caps->outputReportByteLength = 65;
  *capsKnown = true;
  return true;
}

bool PosixFdPort::IsOpen() const { return fd_ >= 0; }

void PosixFdPort::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  readBuffer_ = nullptr;
  readLength_ = 0;
  reportSizesKnown_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PosixFdPort::StartRead(uint8_t* buffer, size_t length) {
  if (aborted_ || fd_ < 0 || buffer == nullptr || length == 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  readBuffer_ = buffer;
  readLength_ = length;
  return true;
}

int PosixFdPort::PollDevice(short events, int timeoutMs) {
  for (;;) {
    struct pollfd fds[2] = {{fd_, events, 0}, {abortFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;  // the caller's deadline decides
    if (ready < 0) {
      OSTREL_REPORT_FAILURE("poll", errno);
      return -1;
    }
    if (fds[1].revents != 0 || aborted_) return -1;
    return ready == 0 ? 0 : (fds[0].revents == 0 ? 0 : fds[0].revents);
  }
}

ReadWait PosixFdPort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  if (fd_ < 0) return ReadWait::kFailed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (readBuffer_ == nullptr) return ReadWait::kFailed;
  }
  const uint64_t deadline = NowMilliseconds() + timeoutMs;
  for (;;) {
    const uint64_t now = NowMilliseconds();
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int revents = PollDevice(POLLIN, wait);
    if (revents < 0) return Fail();
    if (revents == 0) {
      if (NowMilliseconds() >= deadline) return ReadWait::kTimeout;
      continue;
    }
    ssize_t got = -1;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (aborted_ || readBuffer_ == nullptr) {
        readBuffer_ = nullptr;
        readLength_ = 0;
        return ReadWait::kFailed;
      }
      got = ::read(fd_, readBuffer_, readLength_);
      error = errno;
    }
    if (got < 0) {
      if (error == EINTR) continue;
      if (error != EAGAIN && error != EWOULDBLOCK) {
        OSTREL_REPORT_FAILURE("read", error);
        return Fail();
      }
      // Nothing to read although poll said so: an error or hang-up condition
      // would make poll return at once for ever, so it ends the read.
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Fail();
      if (NowMilliseconds() >= deadline) return ReadWait::kTimeout;
      continue;
    }
    *count = static_cast<size_t>(got);
    Fail();  // the read is over: forget its buffer
    // A zero-length read is an end of stream (socket closed); report it as a
    // completed empty read, which the caller treats as failure.
    return ReadWait::kDone;
  }
}

ReadWait PosixFdPort::Fail() {
  std::lock_guard<std::mutex> hold(lock_);
  readBuffer_ = nullptr;
  readLength_ = 0;
  return ReadWait::kFailed;
}

size_t PosixFdPort::Write(const uint8_t* report, size_t length) {
  // Never write to something whose report sizes were not read.
  if (aborted_ || fd_ < 0 || !reportSizesKnown_ || report == nullptr || length == 0) return 0;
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
    ssize_t put = -1;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (aborted_) return 0;
      put = ::write(fd_, bytes, size);
      error = errno;
    }
    if (put >= 0) return static_cast<size_t>(put) == size ? length : 0;
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
      OSTREL_REPORT_FAILURE("write", error);
      return 0;
    }
    const uint64_t now = NowMilliseconds();
    if (now >= deadline) {
      OSTREL_REPORT_EVENT("the device did not take the report in time");
      return 0;
    }
    if (PollDevice(POLLOUT, static_cast<int>(deadline - now)) < 0) return 0;
  }
}

void PosixFdPort::Abort() noexcept {
  std::lock_guard<std::mutex> hold(lock_);
  aborted_ = true;
  const uint64_t one = 1;
  if (abortFd_ >= 0 && ::write(abortFd_, &one, sizeof(one)) < 0 && errno != EAGAIN)
    OSTREL_REPORT_FAILURE("write", errno);
  // Nothing is in flight in the kernel; a read waiting in poll finds the
  // mark and never touches its buffer again.
  readBuffer_ = nullptr;
  readLength_ = 0;
}

void PosixFdPort::ResetAbort() noexcept {
  std::lock_guard<std::mutex> hold(lock_);
  aborted_ = false;
  uint64_t pending = 0;
  if (abortFd_ >= 0) {
    while (::read(abortFd_, &pending, sizeof(pending)) > 0) {
    }
  }
}

std::unique_ptr<DevicePort> MakeSystemDevicePort() { return std::make_unique<PosixFdPort>(); }
