// Windows: the connection to the key service's pipe. Opened with the
// rights the pipe grants its callers and no more, and with
// identification-only impersonation, so that whatever serves the name can
// never act as the caller. Before anything is sent, the pipe's server
// process must be the running service's (service_server_check.h): anyone
// may serve the name while the service is stopped, and such a server is
// treated as no service at all. Overlapped reads whose waits also end on an
// abort, as the device port's do.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/wide.h"
#include "key/fallback_port.h"
#include "key/service_port.h"
#include "key/service_server_check.h"

namespace {

constexpr DWORD kBusyLimitMs = 2000;  // all instances busy: keep trying this long
constexpr DWORD kSendLimitMs = 5000;  // a service that does not take a request

// The facts about the server of `pipe` and the service; see CheckPipeServer.
keyservice::PipeServerFacts FactsOf(HANDLE pipe) {
  keyservice::PipeServerFacts facts;
  ULONG serverProcessId = 0;
  facts.serverKnown = GetNamedPipeServerProcessId(pipe, &serverProcessId) != FALSE;
  if (!facts.serverKnown) OSTREL_REPORT_FAILURE("GetNamedPipeServerProcessId", GetLastError());
  facts.serverProcessId = serverProcessId;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    OSTREL_REPORT_FAILURE("OpenSCManagerW", GetLastError());
    return facts;
  }
  SC_HANDLE service = OpenServiceW(manager, keyservice::kServiceName, SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    OSTREL_REPORT_FAILURE("OpenServiceW", GetLastError());
  } else {
    SERVICE_STATUS_PROCESS status;
    ZeroMemory(&status, sizeof(status));
    DWORD needed = 0;
    facts.serviceKnown = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                              sizeof(status), &needed) != FALSE;
    if (!facts.serviceKnown) OSTREL_REPORT_FAILURE("QueryServiceStatusEx", GetLastError());
    facts.serviceProcessId = status.dwProcessId;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return facts;
}

// True when the running service serves `pipe`; otherwise says why (a line
// and an event: someone else holds the service's name).
bool ServedByTheService(HANDLE pipe) {
  const keyservice::PipeServerCheck check = keyservice::CheckPipeServer(FactsOf(pipe));
  if (check == keyservice::PipeServerCheck::kTheService) return true;
  const char* why = keyservice::PipeServerCheckName(check);
  OSTREL_REPORT_EVENT(why);
  ostrel::RaiseEvent(ostrel::EventId::kServiceRefused, {std::u16string(why, why + std::char_traits<char>::length(why))});
  return false;
}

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
    const ULONGLONG end = GetTickCount64() + kBusyLimitMs;
    for (;;) {
      pipe_ = CreateFileW(AsWide(keyservice::kServicePipePath), keyservice::kServicePipeClientAccess, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                          nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if (error != ERROR_PIPE_BUSY) {
        // No service (or no right to it): nothing to wait for.
        OSTREL_REPORT_FAILURE("CreateFileW", error);
        return false;
      }
      // Every instance is taken: wait for one to listen, then race for it.
      const ULONGLONG now = GetTickCount64();
      if (now >= end || aborted_.load()) {
        OSTREL_REPORT_EVENT("the key service is busy");
        return false;
      }
      WaitNamedPipeW(AsWide(keyservice::kServicePipePath), static_cast<DWORD>(end - now));
    }
    if (!ServedByTheService(pipe_)) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
      return false;
    }
    return true;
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
