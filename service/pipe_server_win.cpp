#include "service/pipe_server_win.h"

#include <sddl.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/wide.h"
#include "service/service_session.h"

namespace keyservice {

// 0x12008B is kServicePipeClientAccess: FILE_GENERIC_READ | FILE_WRITE_DATA.
const wchar_t kPipeSecurity[] =
    L"D:P(D;;FA;;;NU)(D;;FA;;;AN)(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12008b;;;IU)";

namespace {

constexpr DWORD kPipeBufferSize = 4096;
constexpr DWORD kWriteLimitMs = 5000;
constexpr DWORD kTickMs = 250;     // how often a quiet connection's clock is looked at
constexpr DWORD kLingerMs = 1000;  // a last answer's time to be read before the disconnect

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

// The calling process and its logon session, as the pipe knows them.
bool CallerOf(HANDLE pipe, CallerIdentity* caller) {
  ULONG processId = 0;
  ULONG sessionId = 0;
  if (!GetNamedPipeClientProcessId(pipe, &processId)) {
    OSTREL_REPORT_FAILURE("GetNamedPipeClientProcessId", GetLastError());
    return false;
  }
  if (!GetNamedPipeClientSessionId(pipe, &sessionId)) {
    OSTREL_REPORT_FAILURE("GetNamedPipeClientSessionId", GetLastError());
    return false;
  }
  caller->processId = processId;
  caller->sessionId = sessionId;
  return true;
}

std::u16string U16(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

// One connected caller: its pipe instance, its session and its thread.
struct PipeServer::Caller : public SessionOutput {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;
  CallerIdentity identity;
  bool admitted = false;  // holds a slot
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
                                       kPipeInstancesMax, kPipeBufferSize, kPipeBufferSize, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) OSTREL_REPORT_FAILURE("CreateNamedPipeW", GetLastError());
  return pipe;
}

bool PipeServer::Create(DWORD* error) {
  if (error != nullptr) *error = ERROR_INVALID_FUNCTION;
  if (stopEvent_ == nullptr) return false;
  if (listening_ != INVALID_HANDLE_VALUE) return true;
  if (security_ == nullptr &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &security_, nullptr)) {
    if (error != nullptr) *error = GetLastError();
    OSTREL_REPORT_FAILURE("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    security_ = nullptr;
    return false;
  }
  listening_ = NewInstance(true);
  if (listening_ == INVALID_HANDLE_VALUE && error != nullptr) *error = GetLastError();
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
  for (const std::unique_ptr<Caller>& caller : ended)
    if (caller->admitted) slots_.Release(caller->identity);
  // Joined and closed here, outside the lock.
}

void PipeServer::Run() {
  Event connectEvent;
  if (connectEvent.get() == nullptr) OSTREL_REPORT_FAILURE("CreateEventW", GetLastError());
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
    // A caller the pipe cannot name is not counted, so it is not served.
    const Admission admission =
        CallerOf(caller->pipe, &caller->identity) ? slots_.Admit(caller->identity) : Admission::kServiceFull;
    caller->admitted = admission == Admission::kAdmitted;
    listening_ = NewInstance(false);
    Caller* raw = caller.get();
    {
      std::lock_guard<std::mutex> lock(callersMutex_);
      const bool linger = !raw->admitted && refusalsLingering_ < kRefusalsLingeringMax;
      callers_.push_back(std::move(caller));
      if (!raw->admitted) {
        OSTREL_REPORT_EVENT(AdmissionName(admission));
        ostrel::RaiseEvent(ostrel::EventId::kServiceRefused,
                           {U16(RefusalName(ServiceRefusal::kServiceFull)) + u": " + U16(AdmissionName(admission))});
      }
      try {
        if (raw->admitted) {
          raw->thread = std::thread(&PipeServer::Serve, this, raw);
        } else if (linger) {
          ++refusalsLingering_;
          raw->thread = std::thread(&PipeServer::Refuse, this, raw, ServiceRefusal::kServiceFull);
        }
      } catch (...) {
        OSTREL_REPORT_EVENT("no thread for a caller");
        if (!raw->admitted) --refusalsLingering_;
      }
      if (!raw->thread.joinable()) {
        // Too many refusals at once (or no thread): no time to read why.
        DisconnectNamedPipe(raw->pipe);
        CloseHandle(raw->pipe);
        raw->pipe = INVALID_HANDLE_VALUE;
        raw->ended.store(true);
      }
    }
    if (listening_ == INVALID_HANDLE_VALUE) {
      // No instance for the next caller: wait a moment and try again.
      if (WaitForSingleObject(stopEvent_, 1000) == WAIT_OBJECT_0) break;
      ReapEnded();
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
    ConnectionClock clock(GetTickCount64());
    Event readEvent;
    std::vector<uint8_t> buffer(kPipeBufferSize);
    OVERLAPPED record;
    bool reading = false;
    while (readEvent.get() != nullptr) {
      if (!reading) {
        ZeroMemory(&record, sizeof(record));
        ResetEvent(readEvent.get());
        record.hEvent = readEvent.get();
        if (!ReadFile(caller->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &record) &&
            GetLastError() != ERROR_IO_PENDING) {
          break;  // the caller is gone
        }
        reading = true;
      }
      const HANDLE events[2] = {readEvent.get(), stopEvent_};
      const DWORD waited = WaitForMultipleObjects(2, events, FALSE, kTickMs);
      if (waited == WAIT_OBJECT_0) {
        reading = false;
        DWORD got = 0;
        if (!GetOverlappedResult(caller->pipe, &record, &got, FALSE) || got == 0) break;
        const size_t before = session.Requests();
        if (!session.Received(buffer.data(), got)) break;
        if (session.Requests() != before) clock.Request(GetTickCount64());
      } else if (waited != WAIT_TIMEOUT) {
        break;  // the stop
      }
      const ConnectionVerdict verdict = clock.Check(GetTickCount64(), session.ExchangeOutstanding());
      if (verdict == ConnectionVerdict::kSilent) {
        session.Silent();
        break;
      }
      if (verdict == ConnectionVerdict::kExpired) {
        session.Expired();
        break;
      }
    }
    if (reading) {
      CancelIoEx(caller->pipe, &record);
      DWORD ignored = 0;
      GetOverlappedResult(caller->pipe, &record, &ignored, TRUE);
    }
    // The session's end aborts an exchange still running.
  }
  Linger(caller);
}

void PipeServer::Refuse(Caller* caller, ServiceRefusal reason) {
  caller->Send(RefusalMessage(reason));
  Linger(caller);
  std::lock_guard<std::mutex> lock(callersMutex_);
  --refusalsLingering_;
}

void PipeServer::Linger(Caller* caller) {
  // The caller reads what was sent last and closes its end, which ends the
  // reads here; whatever it still sends meanwhile is read and dropped.
  Event endEvent;
  const ULONGLONG end = GetTickCount64() + kLingerMs;
  uint8_t dropped[256];
  while (endEvent.get() != nullptr) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    OVERLAPPED record;
    ZeroMemory(&record, sizeof(record));
    ResetEvent(endEvent.get());
    record.hEvent = endEvent.get();
    if (!ReadFile(caller->pipe, dropped, sizeof(dropped), nullptr, &record) && GetLastError() != ERROR_IO_PENDING)
      break;  // the caller has gone
    const HANDLE events[2] = {endEvent.get(), stopEvent_};
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(end - now));
    if (waited != WAIT_OBJECT_0) CancelIoEx(caller->pipe, &record);
    DWORD got = 0;
    const BOOL read = GetOverlappedResult(caller->pipe, &record, &got, TRUE);
    if (waited != WAIT_OBJECT_0 || !read || got == 0) break;
  }
  // Disconnected, not only closed: the instance is gone even while the
  // caller keeps its handle.
  DisconnectNamedPipe(caller->pipe);
  CloseHandle(caller->pipe);
  caller->pipe = INVALID_HANDLE_VALUE;
  caller->ended.store(true);
}

void PipeServer::Stop() {
  if (stopEvent_ != nullptr) SetEvent(stopEvent_);
}

bool PipeServer::StopRequested() const {
  return stopEvent_ != nullptr && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

bool PipeServer::WaitForStop(DWORD timeoutMs) const {
  return stopEvent_ == nullptr || WaitForSingleObject(stopEvent_, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace keyservice
