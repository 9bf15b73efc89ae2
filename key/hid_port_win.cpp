// Windows device port: overlapped I/O on the HID class driver's device file.
// Reads and writes each have their own completion record and event, so a
// write issued while a read is outstanding leaves that read in place. Every
// wait also waits on the port's abort event, so that Abort on another thread
// ends it at once.
#include <windows.h>

// These HID headers declare C functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include "common/diagnostics.h"
#include "common/wide.h"
#include "key/device_path.h"
#include "key/device_port.h"
#include "key/win_device_port.h"

namespace {

// Holds an SRW lock exclusively for its lifetime.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveHold() { ReleaseSRWLockExclusive(lock_); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  SRWLOCK* lock_;
};

void CloseIfValid(HANDLE* handle, HANDLE invalid) {
  if (*handle != invalid) CloseHandle(*handle);
  *handle = invalid;
}

// Reads the report lengths of the HID device open on `file`. False (after
// reporting why) when the handle is not a HID device or its capabilities
// cannot be read.
bool ReadHidCaps(HANDLE file, DeviceCaps* caps) {
  HIDD_ATTRIBUTES attributes;
  ZeroMemory(&attributes, sizeof(attributes));
  attributes.Size = sizeof(attributes);
  if (!HidD_GetAttributes(file, &attributes)) {
    OSTREL_REPORT_FAILURE("HidD_GetAttributes", GetLastError());
    return false;
  }
  // Let the driver queue answers that arrive while no read is outstanding.
  HidD_SetNumInputBuffers(file, 64);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(file, &preparsed)) {
    OSTREL_REPORT_FAILURE("HidD_GetPreparsedData", GetLastError());
    return false;
  }
  HIDP_CAPS hidCaps;
  ZeroMemory(&hidCaps, sizeof(hidCaps));
  const NTSTATUS status = HidP_GetCaps(preparsed, &hidCaps);
  HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) {
    OSTREL_REPORT_FAILURE("HidP_GetCaps", status);
    return false;
  }
  if (hidCaps.InputReportByteLength == 0 || hidCaps.OutputReportByteLength == 0) {
    OSTREL_REPORT_EVENT("device has no input or output report");
    return false;
  }
  caps->inputReportByteLength = hidCaps.InputReportByteLength;
  caps->outputReportByteLength = hidCaps.OutputReportByteLength;
  return true;
}

}  // namespace

bool IsSystemDevicePath(const std::u16string& path) noexcept {
#ifdef OSTREL_TEST_DEVICE_PORT
  if (IsSoftKeyPipePath(path)) return true;
#endif
  return IsHidInterfacePath(path);
}

WinDevicePort::WinDevicePort() {
  ZeroMemory(&readRecord_, sizeof(readRecord_));
  ZeroMemory(&writeRecord_, sizeof(writeRecord_));
  abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (abortEvent_ == nullptr) OSTREL_REPORT_FAILURE("CreateEventW", GetLastError());
}

WinDevicePort::~WinDevicePort() {
  Close();
  if (abortEvent_ != nullptr) CloseHandle(abortEvent_);
}

bool WinDevicePort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  *capsKnown = false;
  openDenied_ = false;
  if (aborted_) return false;
  if (abortEvent_ == nullptr) return false;  // no wait could be stopped
  if (!IsSystemDevicePath(path)) {
    OSTREL_REPORT_EVENT("refused a path that is not a HID device interface");
    return false;
  }
  HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE file = INVALID_HANDLE_VALUE;
  bool known = false;
  DeviceCaps found;
  if (readEvent == nullptr || writeEvent == nullptr) {
    OSTREL_REPORT_FAILURE("CreateEventW", GetLastError());
  } else {
#ifdef OSTREL_TEST_DEVICE_PORT
    if (DirectKeyOpenDeniedForTest()) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else
#endif
    {
      file = CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      openDenied_ = error == ERROR_ACCESS_DENIED;
      OSTREL_REPORT_FAILURE("CreateFileW", error);
    }
  }
  if (file != INVALID_HANDLE_VALUE) {
#ifdef OSTREL_TEST_DEVICE_PORT
    if (IsSoftKeyPipePath(path)) {
      known = UseSoftKeyPipe(file, &found);
      if (!known) OSTREL_REPORT_FAILURE("SetNamedPipeHandleState", GetLastError());
    } else
#endif
    {
      known = ReadHidCaps(file, &found);
    }
  }
  {
    ExclusiveHold hold(&lock_);
    // An abort that came while the device was being opened wins.
    if (known && !aborted_) {
      file_ = file;
      readEvent_ = readEvent;
      writeEvent_ = writeEvent;
      reportSizesKnown_ = true;
      *caps = found;
      *capsKnown = true;
      return true;
    }
  }
  CloseIfValid(&file, INVALID_HANDLE_VALUE);
  CloseIfValid(&readEvent, nullptr);
  CloseIfValid(&writeEvent, nullptr);
  return false;
}

bool WinDevicePort::IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

void WinDevicePort::CancelAndCollect(OVERLAPPED* record) {
  // The driver may still write into the caller's buffer until the operation
  // is cancelled and collected.
  CancelIoEx(file_, record);
  DWORD ignored = 0;
  GetOverlappedResult(file_, record, &ignored, TRUE);
}

void WinDevicePort::Close() {
  ExclusiveHold hold(&lock_);
  if (file_ != INVALID_HANDLE_VALUE) {
    if (readInFlight_) CancelAndCollect(&readRecord_);
    if (writeInFlight_) CancelAndCollect(&writeRecord_);
  }
  readInFlight_ = false;
  writeInFlight_ = false;
  reportSizesKnown_ = false;
  CloseIfValid(&file_, INVALID_HANDLE_VALUE);
  CloseIfValid(&readEvent_, nullptr);
  CloseIfValid(&writeEvent_, nullptr);
}

DWORD WinDevicePort::WaitForIo(HANDLE ioEvent, DWORD timeoutMs) const {
  const HANDLE events[2] = {ioEvent, abortEvent_};
  const DWORD result = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT) return result;
  if (result == WAIT_OBJECT_0 + 1) return WAIT_ABANDONED;
  OSTREL_REPORT_FAILURE("WaitForMultipleObjects", GetLastError());
  return WAIT_FAILED;
}

bool WinDevicePort::StartRead(uint8_t* buffer, size_t length) {
  ExclusiveHold hold(&lock_);
  if (aborted_ || file_ == INVALID_HANDLE_VALUE || buffer == nullptr || length == 0 ||
      length > MAXDWORD)
    return false;
  ZeroMemory(&readRecord_, sizeof(readRecord_));
  readRecord_.hEvent = readEvent_;
  if (!ReadFile(file_, buffer, static_cast<DWORD>(length), nullptr, &readRecord_) &&
      GetLastError() != ERROR_IO_PENDING) {
    OSTREL_REPORT_FAILURE("ReadFile", GetLastError());
    CancelIoEx(file_, &readRecord_);
    return false;
  }
  // Completed at once or pending: either way it is collected by AwaitRead.
  readInFlight_ = true;
  return true;
}

ReadWait WinDevicePort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  // Only this thread changes the handle and the in-flight mark.
  if (file_ == INVALID_HANDLE_VALUE || !readInFlight_) return ReadWait::kFailed;
  const DWORD waited = WaitForIo(readEvent_, timeoutMs);
  if (waited == WAIT_TIMEOUT && !aborted_) return ReadWait::kTimeout;
  if (waited != WAIT_OBJECT_0) CancelAndCollect(&readRecord_);
  DWORD transferred = 0;
  const BOOL ok = GetOverlappedResult(file_, &readRecord_, &transferred, TRUE);
  const DWORD error = ok ? 0 : GetLastError();
  ExclusiveHold hold(&lock_);
  readInFlight_ = false;
  if (aborted_) return ReadWait::kFailed;
  if (!ok) {
    OSTREL_REPORT_FAILURE("GetOverlappedResult", error);
    return ReadWait::kFailed;
  }
  *count = transferred;
  return ReadWait::kDone;
}

size_t WinDevicePort::Write(const uint8_t* report, size_t length) {
  {
    ExclusiveHold hold(&lock_);
    // Never write to something whose report sizes were not read: it may not
    // be a HID device at all.
    if (aborted_ || file_ == INVALID_HANDLE_VALUE || !reportSizesKnown_ || report == nullptr ||
        length == 0 || length > MAXDWORD)
      return 0;
    ZeroMemory(&writeRecord_, sizeof(writeRecord_));
    writeRecord_.hEvent = writeEvent_;
    if (!WriteFile(file_, report, static_cast<DWORD>(length), nullptr, &writeRecord_) &&
        GetLastError() != ERROR_IO_PENDING) {
      OSTREL_REPORT_FAILURE("WriteFile", GetLastError());
      return 0;
    }
    writeInFlight_ = true;
  }
  const DWORD waited = WaitForIo(writeEvent_, kWriteTimeoutMs);
  if (waited == WAIT_TIMEOUT) OSTREL_REPORT_EVENT("the device did not take the report in time");
  // Cancel only this write; an outstanding read stays where it is.
  if (waited != WAIT_OBJECT_0) CancelAndCollect(&writeRecord_);
  DWORD transferred = 0;
  const BOOL ok = GetOverlappedResult(file_, &writeRecord_, &transferred, TRUE);
  const DWORD error = ok ? 0 : GetLastError();
  ExclusiveHold hold(&lock_);
  writeInFlight_ = false;
  if (aborted_ || waited != WAIT_OBJECT_0) return 0;
  if (!ok) {
    OSTREL_REPORT_FAILURE("GetOverlappedResult", error);
    return 0;
  }
  return transferred == length ? length : 0;
}

void WinDevicePort::Abort() noexcept {
  ExclusiveHold hold(&lock_);
  aborted_ = true;
  if (abortEvent_ != nullptr) SetEvent(abortEvent_);
  if (file_ == INVALID_HANDLE_VALUE) return;
  if (readInFlight_) CancelAndCollect(&readRecord_);
  if (writeInFlight_) CancelAndCollect(&writeRecord_);
}

void WinDevicePort::ResetAbort() noexcept {
  ExclusiveHold hold(&lock_);
  aborted_ = false;
  if (abortEvent_ != nullptr) ResetEvent(abortEvent_);
}

std::unique_ptr<DevicePort> MakeSystemDevicePort() { return std::make_unique<WinDevicePort>(); }
