#include "service/pipe_server_win.h"

#include <sddl.h>

#include <atomic>
#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "service/service_session.h"

namespace keyservice {

namespace {

// SYSTEM and Administrators fully, interactive users read and write,
// nobody else; network logons and anonymous callers denied outright. The
// list is protected: nothing is inherited.
constexpr wchar_t kPipeSecurity[] =
    L"D:P(D;;GA;;;NU)(D;;GA;;;AN)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

constexpr DWORD kPipeBufferSize = 4096;
constexpr DWORD kWriteLimitMs = 5000;

// An event handle closed with its owner.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

// One connected caller: its pipe instance, its session and its thread.
struct PipeServer::Caller : public SessionOutput {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;
  std::thread thread;
  std::atomic<bool> ended{false};
  Event writeEvent;

  ~Caller() override {
    if (thread.joinable()) thread.join();
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }

  // Writes one message, waiting at most kWriteLimitMs (a caller that does
  // not read its answers is not waited for longer) or until the stop.
  bool Send(const std::vector<uint8_t>& message) override {
    if (writeEvent.get() == nullptr) return false;
    OVERLAPPED record;
    ZeroMemory(&record, sizeof(record));
    ResetEvent(writeEvent.get());
    record.hEvent = writeEvent.get();
    if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), nullptr, &record) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    const HANDLE events[2] = {writeEvent.get(), stop};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, kWriteLimitMs);
    if (waited != WAIT_OBJECT_0) CancelIoEx(pipe, &record);
    DWORD written = 0;
    const BOOL ok = GetOverlappedResult(pipe, &record, &written, TRUE);
    return waited == WAIT_OBJECT_0 && ok && written == message.size();
  }
};

PipeServer::PipeServer(KeyAccess& keys, KeyPathCheck isHidPath) : keys_(keys), isHidPath_(isHidPath) {
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent_ == nullptr) OSTREL_REPORT_FAILURE("CreateEventW", GetLastError());
}

PipeServer::~PipeServer() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(callersMutex_);
    callers_.clear();
  }
  if (listening_ != INVALID_HANDLE_VALUE) CloseHandle(listening_);
  if (security_ != nullptr) LocalFree(security_);
  if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
}

HANDLE PipeServer::NewInstance(bool first) {
  SECURITY_ATTRIBUTES attributes;
  ZeroMemory(&attributes, sizeof(attributes));
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = security_;
  attributes.bInheritHandle = FALSE;
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const HANDLE pipe = CreateNamedPipeW(AsWide(kServicePipePath), openMode,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) OSTREL_REPORT_FAILURE("CreateNamedPipeW", GetLastError());
  return pipe;
}

bool PipeServer::Create() {
  if (stopEvent_ == nullptr) return false;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &security_, nullptr)) {
    OSTREL_REPORT_FAILURE("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    security_ = nullptr;
    return false;
  }
  listening_ = NewInstance(true);
  return listening_ != INVALID_HANDLE_VALUE;
}

void PipeServer::ReapEnded() {
  std::list<std::unique_ptr<Caller>> ended;
  {
    std::lock_guard<std::mutex> lock(callersMutex_);
    for (auto it = callers_.begin(); it != callers_.end();) {
      if ((*it)->ended.load()) {
        ended.push_back(std::move(*it));
        it = callers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined and closed here, outside the lock.
}

void PipeServer::Run() {
  Event connectEvent;
  if (connectEvent.get() == nullptr || listening_ == INVALID_HANDLE_VALUE) return;
  for (;;) {
    OVERLAPPED record;
    ZeroMemory(&record, sizeof(record));
    ResetEvent(connectEvent.get());
    record.hEvent = connectEvent.get();
    bool connected = ConnectNamedPipe(listening_, &record) != 0;
    DWORD error = connected ? 0 : GetLastError();
    if (!connected && error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (!connected && error == ERROR_IO_PENDING) {
      const HANDLE events[2] = {connectEvent.get(), stopEvent_};
      const DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (waited != WAIT_OBJECT_0) {
        CancelIoEx(listening_, &record);
        DWORD ignored = 0;
        GetOverlappedResult(listening_, &record, &ignored, TRUE);
        break;
      }
      DWORD ignored = 0;
      connected = GetOverlappedResult(listening_, &record, &ignored, FALSE) != 0;
      if (!connected) error = GetLastError();
    }
    if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) break;
    if (!connected) {
      // A caller that came and went before being served; the instance is
      // made ready for the next one.
      OSTREL_REPORT_FAILURE("ConnectNamedPipe", error);
      DisconnectNamedPipe(listening_);
      continue;
    }
    ReapEnded();
    auto caller = std::make_unique<Caller>();
    caller->pipe = listening_;
    caller->stop = stopEvent_;
    listening_ = NewInstance(false);
    Caller* raw = caller.get();
    {
      std::lock_guard<std::mutex> lock(callersMutex_);
      const bool full = callers_.size() >= kCallersMax;
      callers_.push_back(std::move(caller));
      if (full) {
        raw->Send(RefusalMessage(ServiceRefusal::kServiceFull));
        CloseHandle(raw->pipe);
        raw->pipe = INVALID_HANDLE_VALUE;
        raw->ended.store(true);
      } else {
        try {
          raw->thread = std::thread(&PipeServer::Serve, this, raw);
        } catch (...) {
          OSTREL_REPORT_EVENT("no thread for a caller");
          raw->ended.store(true);
        }
      }
    }
    if (listening_ == INVALID_HANDLE_VALUE) {
      // No instance for the next caller: wait a moment and try again.
      if (WaitForSingleObject(stopEvent_, 1000) == WAIT_OBJECT_0) break;
      listening_ = NewInstance(false);
      if (listening_ == INVALID_HANDLE_VALUE) break;
    }
  }
  std::list<std::unique_ptr<Caller>> all;
  {
    std::lock_guard<std::mutex> lock(callersMutex_);
    all.swap(callers_);
  }
  all.clear();  // joins every caller's thread
}

void PipeServer::Serve(Caller* caller) {
  {
    ServiceSession session(keys_, queue_, *caller, isHidPath_);
    Event readEvent;
    std::vector<uint8_t> buffer(kPipeBufferSize);
    while (readEvent.get() != nullptr) {
      OVERLAPPED record;
      ZeroMemory(&record, sizeof(record));
      ResetEvent(readEvent.get());
      record.hEvent = readEvent.get();
      if (!ReadFile(caller->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &record) &&
          GetLastError() != ERROR_IO_PENDING) {
        break;  // the caller is gone
      }
      const HANDLE events[2] = {readEvent.get(), stopEvent_};
      DWORD waited = WAIT_TIMEOUT;
      DWORD silentMs = 0;
      // The silence limit counts only while no exchange of the caller runs:
      // a caller waiting for its key's answer is quiet by right.
      while ((waited = WaitForMultipleObjects(2, events, FALSE, 250)) == WAIT_TIMEOUT) {
        silentMs = session.ExchangeOutstanding() ? 0 : silentMs + 250;
        if (silentMs >= kSilenceLimitMs) break;
      }
      if (waited != WAIT_OBJECT_0) {
        CancelIoEx(caller->pipe, &record);
        DWORD ignored = 0;
        GetOverlappedResult(caller->pipe, &record, &ignored, TRUE);
        if (waited == WAIT_TIMEOUT) session.Silent();
        break;
      }
      DWORD got = 0;
      if (!GetOverlappedResult(caller->pipe, &record, &got, FALSE) || got == 0) break;
      if (!session.Received(buffer.data(), got)) break;
    }
    // The session's end aborts an exchange still running.
  }
  // Closed, not disconnected: a last answer (a refusal) stays readable for
  // the caller until it reads the end of the pipe.
  CloseHandle(caller->pipe);
  caller->pipe = INVALID_HANDLE_VALUE;
  caller->ended.store(true);
}

void PipeServer::Stop() {
  if (stopEvent_ != nullptr) SetEvent(stopEvent_);
}

}  // namespace keyservice
