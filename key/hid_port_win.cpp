// Windows device port: overlapped I/O on the HID class driver's device file.
// Reads and writes each have their own completion record and event, so a
// write issued while a read is outstanding leaves that read in place.
#include <windows.h>

// These HID headers declare C functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include "common/wide.h"
#include "key/device_port.h"
#include "key/win_device_port.h"

WinDevicePort::WinDevicePort() {
  ZeroMemory(&readRecord_, sizeof(readRecord_));
  ZeroMemory(&writeRecord_, sizeof(writeRecord_));
}

WinDevicePort::~WinDevicePort() { Close(); }

bool WinDevicePort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  *capsKnown = false;
  readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readEvent_ == nullptr || writeEvent_ == nullptr) {
    Close();
    return false;
  }
  file_ = CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    Close();
    return false;
  }
#ifdef OSTREL_TEST_DEVICE_PORT
  if (IsSoftKeyPipePath(path)) {
    if (!UseSoftKeyPipe(file_, caps)) {
      Close();
      return false;
    }
    *capsKnown = true;
    return true;
  }
#endif
  // Let the driver queue answers that arrive while no read is outstanding.
  HidD_SetNumInputBuffers(file_, 64);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (HidD_GetPreparsedData(file_, &preparsed)) {
    HIDP_CAPS hidCaps;
    ZeroMemory(&hidCaps, sizeof(hidCaps));
    if (HidP_GetCaps(preparsed, &hidCaps) == HIDP_STATUS_SUCCESS) {
      caps->inputReportByteLength = hidCaps.InputReportByteLength;
      caps->outputReportByteLength = hidCaps.OutputReportByteLength;
      *capsKnown = true;
    }
  }
  if (preparsed != nullptr) HidD_FreePreparsedData(preparsed);
  return true;
}

bool WinDevicePort::IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

void WinDevicePort::Close() {
  if (file_ != INVALID_HANDLE_VALUE && readInFlight_) {
    // The driver may still write into the caller's buffer until the read is
    // cancelled and collected.
    CancelIoEx(file_, &readRecord_);
    DWORD ignored = 0;
    GetOverlappedResult(file_, &readRecord_, &ignored, TRUE);
  }
  readInFlight_ = false;
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (readEvent_ != nullptr) CloseHandle(readEvent_);
  readEvent_ = nullptr;
  if (writeEvent_ != nullptr) CloseHandle(writeEvent_);
  writeEvent_ = nullptr;
}

bool WinDevicePort::StartRead(uint8_t* buffer, size_t length) {
  if (file_ == INVALID_HANDLE_VALUE || buffer == nullptr || length == 0 || length > MAXDWORD)
    return false;
  ZeroMemory(&readRecord_, sizeof(readRecord_));
  readRecord_.hEvent = readEvent_;
  if (!ReadFile(file_, buffer, static_cast<DWORD>(length), nullptr, &readRecord_) &&
      GetLastError() != ERROR_IO_PENDING) {
    CancelIoEx(file_, &readRecord_);
    return false;
  }
  // Completed at once or pending: either way it is collected by AwaitRead.
  readInFlight_ = true;
  return true;
}

ReadWait WinDevicePort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  if (file_ == INVALID_HANDLE_VALUE || !readInFlight_) return ReadWait::kFailed;
  if (WaitForSingleObject(readEvent_, timeoutMs) != WAIT_OBJECT_0) return ReadWait::kTimeout;
  DWORD transferred = 0;
  const BOOL ok = GetOverlappedResult(file_, &readRecord_, &transferred, TRUE);
  readInFlight_ = false;
  if (!ok) return ReadWait::kFailed;
  *count = transferred;
  return ReadWait::kDone;
}

size_t WinDevicePort::Write(const uint8_t* report, size_t length) {
  if (file_ == INVALID_HANDLE_VALUE || report == nullptr || length == 0 || length > MAXDWORD)
    return 0;
  ZeroMemory(&writeRecord_, sizeof(writeRecord_));
  writeRecord_.hEvent = writeEvent_;
  if (!WriteFile(file_, report, static_cast<DWORD>(length), nullptr, &writeRecord_) &&
      GetLastError() != ERROR_IO_PENDING) {
    return 0;
  }
  DWORD transferred = 0;
  if (WaitForSingleObject(writeEvent_, kWriteTimeoutMs) != WAIT_OBJECT_0) {
    // Cancel only this write; an outstanding read stays where it is.
    CancelIoEx(file_, &writeRecord_);
    GetOverlappedResult(file_, &writeRecord_, &transferred, TRUE);
    return 0;
  }
  if (!GetOverlappedResult(file_, &writeRecord_, &transferred, TRUE)) return 0;
  return transferred == length ? length : 0;
}

std::unique_ptr<DevicePort> MakeSystemDevicePort() { return std::make_unique<WinDevicePort>(); }
