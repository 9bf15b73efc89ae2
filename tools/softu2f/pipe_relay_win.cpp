#include "tools/softu2f/pipe_relay_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kMessageSize = 65;
constexpr DWORD kReportSize = 64;
constexpr DWORD kPipeBuffer = kMessageSize * 128;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Handle NewEvent() { return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

Handle NewPipeInstance(const std::wstring& path, bool first) {
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Handle(CreateNamedPipeW(path.c_str(), openMode,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                     PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0,
                                 nullptr));
}

}  // namespace

struct PipeRelay::State {
  std::wstring path;
  uint16_t port = 0;
  bool winsockStarted = false;
  Handle stop = NewEvent();
  Handle firstInstance;
  std::thread worker;

  ~State() {
    if (winsockStarted) WSACleanup();
  }

  void Run();
};

namespace {

// One connected pipe client and its TCP connection to the key.
class Session {
 public:
  Session(Handle pipe, SOCKET tcp, HANDLE stop) : pipe_(std::move(pipe)), tcp_(tcp), stop_(stop) {
    readOv_.hEvent = readEvent_.get();
    writeOv_.hEvent = writeEvent_.get();
    WSAEventSelect(tcp_, tcpEvent_.get(), FD_READ | FD_CLOSE);
  }
  ~Session() {
    CancelIo(pipe_.get());
    if (reading_) {
      DWORD n;
      GetOverlappedResult(pipe_.get(), &readOv_, &n, TRUE);
    }
    DisconnectNamedPipe(pipe_.get());
    closesocket(tcp_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HANDLE readEvent() const { return readEvent_.get(); }
  HANDLE tcpEvent() const { return tcpEvent_.get(); }

  // Starts the next pipe read; false when the client is gone.
  bool StartRead() {
    if (ReadFile(pipe_.get(), readBuffer_, sizeof readBuffer_, nullptr, &readOv_) ||
        GetLastError() == ERROR_IO_PENDING) {
      reading_ = true;
      return true;
    }
    if (GetLastError() == ERROR_MORE_DATA) {
      reading_ = true;
      SetEvent(readEvent_.get());  // collected (and discarded) in PipeReadDone
      return true;
    }
    return false;
  }

  // A pipe read finished: forwards a report; false when the session ends.
  bool PipeReadDone() {
    DWORD n = 0;
    reading_ = false;
    if (!GetOverlappedResult(pipe_.get(), &readOv_, &n, FALSE)) {
      // An oversized message is not a report; its pieces are dropped.
      if (GetLastError() != ERROR_MORE_DATA) return false;
      oversized_ = true;
      return StartRead();
    }
    if (oversized_) {
      oversized_ = false;  // the last piece of an oversized message
    } else if (n == kMessageSize && !SendAll(readBuffer_ + 1, kReportSize)) {
      return false;
    }
    return StartRead();
  }

  // TCP has data or closed: relays whole reports; false when the session ends.
  bool TcpReady() {
    WSANETWORKEVENTS events;
    if (WSAEnumNetworkEvents(tcp_, tcpEvent_.get(), &events) != 0) return false;
    char buffer[4096];
    for (;;) {
      const int n = recv(tcp_, buffer, sizeof buffer, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) break;
        return false;
      }
      fromKey_.insert(fromKey_.end(), buffer, buffer + n);
      size_t used = 0;
      while (fromKey_.size() - used >= kReportSize) {
        unsigned char message[kMessageSize];
        message[0] = 0;
        std::memcpy(message + 1, fromKey_.data() + used, kReportSize);
        used += kReportSize;
        if (!WriteMessage(message)) return false;
      }
      fromKey_.erase(fromKey_.begin(), fromKey_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    // A closed connection shows as recv() == 0 above.
    return true;
  }

 private:
  bool SendAll(const unsigned char* data, int length) {
    int sent = 0;
    while (sent < length) {
      const int n = send(tcp_, reinterpret_cast<const char*>(data) + sent, length - sent, 0);
      if (n > 0) {
        sent += n;
        continue;
      }
      if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        Sleep(1);
        continue;
      }
      return false;
    }
    return true;
  }

  // Writes one message and waits until the pipe took it (or the relay stops).
  bool WriteMessage(const unsigned char* message) {
    DWORD n = 0;
    if (!WriteFile(pipe_.get(), message, kMessageSize, nullptr, &writeOv_) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    const HANDLE waits[2] = {writeEvent_.get(), stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(pipe_.get());
      GetOverlappedResult(pipe_.get(), &writeOv_, &n, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe_.get(), &writeOv_, &n, TRUE) && n == kMessageSize;
  }

  Handle pipe_;
  SOCKET tcp_;
  HANDLE stop_;
  Handle readEvent_ = NewEvent();
  Handle writeEvent_ = NewEvent();
  Handle tcpEvent_ = NewEvent();
  OVERLAPPED readOv_{};
  OVERLAPPED writeOv_{};
  bool reading_ = false;
  bool oversized_ = false;
  unsigned char readBuffer_[kMessageSize];
  std::vector<unsigned char> fromKey_;
};

SOCKET ConnectKey(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

enum class ConnectState { kFailed, kPending, kConnected };

// Starts waiting for a client on `pipe`. A client may have opened the
// instance already, before the wait began: then the overlapped operation
// never started, so the event is set by hand and the caller must not ask
// for its result.
ConnectState BeginConnect(HANDLE pipe, OVERLAPPED* ov) {
  ResetEvent(ov->hEvent);
  if (!ConnectNamedPipe(pipe, ov)) {
    switch (GetLastError()) {
      case ERROR_IO_PENDING:
        return ConnectState::kPending;
      case ERROR_PIPE_CONNECTED:
        break;
      default:
        return ConnectState::kFailed;
    }
  }
  SetEvent(ov->hEvent);
  return ConnectState::kConnected;
}

}  // namespace

void PipeRelay::State::Run() {
  Handle connectEvent = NewEvent();
  OVERLAPPED connectOv{};
  connectOv.hEvent = connectEvent.get();
  Handle listening = std::move(firstInstance);
  ConnectState connectState =
      listening ? BeginConnect(listening.get(), &connectOv) : ConnectState::kFailed;
  bool waitingForClient = connectState != ConnectState::kFailed;
  std::unique_ptr<Session> session;

  for (;;) {
    HANDLE waits[4];
    DWORD count = 0;
    waits[count++] = stop.get();
    const DWORD connectSlot = waitingForClient ? count : MAXDWORD;
    if (waitingForClient) waits[count++] = connectEvent.get();
    const DWORD readSlot = session ? count : MAXDWORD;
    if (session) waits[count++] = session->readEvent();
    const DWORD tcpSlot = session ? count : MAXDWORD;
    if (session) waits[count++] = session->tcpEvent();

    // Without a listening instance (creation failed), retry now and then.
    const DWORD result = WaitForMultipleObjects(count, waits, FALSE, waitingForClient ? INFINITE : 100);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
      if (result == WAIT_FAILED) Sleep(10);
    } else {
      const DWORD slot = result - WAIT_OBJECT_0;
      if (slot == connectSlot) {
        DWORD n;
        const bool connected = connectState == ConnectState::kConnected ||
                               GetOverlappedResult(listening.get(), &connectOv, &n, FALSE);
        waitingForClient = false;
        session.reset();  // a new client replaces the previous one
        if (connected) {
          const SOCKET tcp = ConnectKey(port);
          if (tcp != INVALID_SOCKET) {
            session = std::make_unique<Session>(std::move(listening), tcp, stop.get());
            if (!session->StartRead()) session.reset();
          } else {
            DisconnectNamedPipe(listening.get());
          }
        }
        listening.Reset();
      } else if (slot == readSlot) {
        if (!session->PipeReadDone()) session.reset();
      } else if (slot == tcpSlot) {
        if (!session->TcpReady()) session.reset();
      }
    }
    if (!waitingForClient) {
      if (!listening) listening = NewPipeInstance(path, false);
      connectState = listening ? BeginConnect(listening.get(), &connectOv) : ConnectState::kFailed;
      waitingForClient = connectState != ConnectState::kFailed;
      if (!waitingForClient) listening.Reset();
    }
  }
  session.reset();
  if (listening && connectState == ConnectState::kPending) {
    CancelIo(listening.get());
    DWORD n;
    GetOverlappedResult(listening.get(), &connectOv, &n, TRUE);
  }
}

PipeRelay::PipeRelay(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeRelay::~PipeRelay() {
  SetEvent(state_->stop.get());
  if (state_->worker.joinable()) state_->worker.join();
}

const std::wstring& PipeRelay::pipePath() const { return state_->path; }

std::unique_ptr<PipeRelay> StartPipeRelay(const wchar_t* pipeName, uint16_t tcpPort) {
  static const wchar_t kPrefix[] = L"\\\\.\\pipe\\";
  auto state = std::make_unique<PipeRelay::State>();
  const std::wstring name(pipeName);
  state->path = name.rfind(kPrefix, 0) == 0 ? name : kPrefix + name;
  state->port = tcpPort;
  WSADATA data;
  state->winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!state->winsockStarted || !state->stop) return nullptr;
  // The first instance exists before this returns, so a client may open the
  // pipe at once.
  state->firstInstance = NewPipeInstance(state->path, true);
  if (!state->firstInstance) return nullptr;
  PipeRelay::State* raw = state.get();
  state->worker = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<PipeRelay>(new PipeRelay(std::move(state)));
}
