// Windows: the connection to the key service's pipe. Opened with
// identification-only impersonation, so that whatever serves the name can
// never act as the caller; overlapped reads whose waits also end on an
// abort, as the device port's do.
#include <windows.h>

#include <atomic>
#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "key/fallback_port.h"
#include "key/service_port.h"

namespace {

constexpr DWORD kBusyWaitMs = 1000;   // all instances busy: wait this long for one
constexpr DWORD kSendLimitMs = 5000;  // a service that does not take a request

class PipeServiceConnection : public ServiceConnection {
 public:
  PipeServiceConnection() {
    abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeServiceConnection() override {
    Close();
    for (HANDLE event : {abortEvent_, readEvent_, writeEvent_})
      if (event != nullptr) CloseHandle(event);
  }

  bool Connect() override {
    Close();
    if (aborted_.load() || abortEvent_ == nullptr || readEvent_ == nullptr || writeEvent_ == nullptr) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      pipe_ = CreateFileW(AsWide(keyservice::kServicePipePath), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                          nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) return true;
      const DWORD error = GetLastError();
      if (error != ERROR_PIPE_BUSY) {
        // No service (or no right to it): nothing to wait for.
        OSTREL_REPORT_FAILURE("CreateFileW", error);
        return false;
      }
      WaitNamedPipeW(AsWide(keyservice::kServicePipePath), kBusyWaitMs);
    }
    OSTREL_REPORT_EVENT("the key service is busy");
    return false;
  }

  bool IsConnected() const override { return pipe_ != INVALID_HANDLE_VALUE; }

  bool Send(const std::vector<uint8_t>& bytes) override {
    if (pipe_ == INVALID_HANDLE_VALUE || aborted_.load()) return false;
    OVERLAPPED record;
    ZeroMemory(&record, sizeof(record));
    ResetEvent(writeEvent_);
    record.hEvent = writeEvent_;
    if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record) &&
        GetLastError() != ERROR_IO_PENDING) {
      OSTREL_REPORT_FAILURE("WriteFile", GetLastError());
      return false;
    }
    const HANDLE events[2] = {writeEvent_, abortEvent_};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, kSendLimitMs);
    if (waited != WAIT_OBJECT_0) CancelIoEx(pipe_, &record);
    DWORD written = 0;
    const BOOL ok = GetOverlappedResult(pipe_, &record, &written, TRUE);
    return waited == WAIT_OBJECT_0 && ok && written == bytes.size();
  }

  ReadWait Receive(uint32_t timeoutMs, std::vector<uint8_t>* bytes) override {
    if (pipe_ == INVALID_HANDLE_VALUE || aborted_.load()) return ReadWait::kFailed;
    if (!readPending_) {
      ZeroMemory(&readRecord_, sizeof(readRecord_));
      ResetEvent(readEvent_);
      readRecord_.hEvent = readEvent_;
      if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &readRecord_) &&
          GetLastError() != ERROR_IO_PENDING) {
        return ReadWait::kFailed;  // the service went away
      }
      readPending_ = true;
    }
    const HANDLE events[2] = {readEvent_, abortEvent_};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (waited == WAIT_TIMEOUT) return ReadWait::kTimeout;  // the read stays outstanding
    if (waited != WAIT_OBJECT_0) CancelIoEx(pipe_, &readRecord_);
    DWORD got = 0;
    const BOOL ok = GetOverlappedResult(pipe_, &readRecord_, &got, TRUE);
    readPending_ = false;
    if (waited != WAIT_OBJECT_0 || !ok || got == 0) return ReadWait::kFailed;
    bytes->insert(bytes->end(), buffer_.begin(), buffer_.begin() + got);
    return ReadWait::kDone;
  }

  void Close() override {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    if (readPending_) {
      CancelIoEx(pipe_, &readRecord_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &readRecord_, &ignored, TRUE);
      readPending_ = false;
    }
    // The service sees the caller go and aborts its exchange.
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  void Abort() noexcept override {
    aborted_.store(true);
    if (abortEvent_ != nullptr) SetEvent(abortEvent_);
  }

  void ResetAbort() noexcept override {
    aborted_.store(false);
    if (abortEvent_ != nullptr) ResetEvent(abortEvent_);
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE abortEvent_ = nullptr;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  OVERLAPPED readRecord_{};
  bool readPending_ = false;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::unique_ptr<ServiceConnection> MakeServicePipeConnection() { return std::make_unique<PipeServiceConnection>(); }

std::vector<RawHidDevice> ListServiceKeys() noexcept {
  std::vector<RawHidDevice> devices;
  try {
    PipeServiceConnection connection;
    if (!connection.Connect() ||
        !connection.Send(keyservice::EncodeMessage(keyservice::MessageType::kListKeys, {}))) {
      return devices;
    }
    keyservice::MessageReader reader;
    const ULONGLONG end = GetTickCount64() + 2000;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) break;
      std::vector<uint8_t> bytes;
      if (connection.Receive(static_cast<uint32_t>(end - now), &bytes) != ReadWait::kDone) break;
      size_t used = 0;
      keyservice::Message message;
      keyservice::ServiceRefusal reason;
      const auto result = reader.Feed(bytes.data(), bytes.size(), &used, &message, &reason);
      if (result == keyservice::MessageReader::Result::kRefused) break;
      if (result != keyservice::MessageReader::Result::kMessage) continue;
      std::vector<keyservice::ListedKey> keys;
      if (message.type == keyservice::MessageType::kKeyList && keyservice::DecodeKeyList(message.body, &keys)) {
        // The service lists security keys only; they are marked as such.
        for (const keyservice::ListedKey& key : keys)
          devices.push_back({key.vendorId, key.productId, key.path, kFidoUsagePage, kFidoUsage});
      }
      break;
    }
  } catch (...) {
    devices.clear();
  }
  return devices;
}
