#include "tools/softu2f/softkey_server.h"

#include "tools/softu2f/ctap2_control.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace softu2f {
namespace {

volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int) { gStopSignal = 1; }

// Monotonic milliseconds, rounded down: an answer is let out only once its
// due time has fully passed.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The same rounded up, for the time a request came in: a delay counted from
// it is never shorter than asked, whatever fraction of a millisecond the
// request arrived in.
int64_t NowMsRoundedUp() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + (ts.tv_nsec + 999999) / 1000000;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Listens on 127.0.0.1:`port` (0 = any); sets `bound` to the port in use.
Fd ListenTcp(uint16_t port, uint16_t* bound, std::string* error) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (!fd.Valid() || setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.Get(), 8) != 0 ||
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      !SetNonBlocking(fd.Get())) {
    *error = std::string("tcp listen: ") + std::strerror(errno);
    return Fd();
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

Fd ListenUnix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "unix socket path empty or too long";
    return Fd();
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  unlink(path.c_str());  // a stale socket from an earlier run
  if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.Get(), 8) != 0 || !SetNonBlocking(fd.Get())) {
    *error = std::string("unix listen: ") + std::strerror(errno);
    return Fd();
  }
  return fd;
}

std::string Hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

std::string DescribeExchange(const std::optional<RecordedExchange>& exchange) {
  if (!exchange) return "err no such answer yet";
  return "ok answer=" + Hex(exchange->answer.data(), exchange->answer.size()) +
         " challenge=" + Hex(exchange->challenge, 32) +
         " application=" + Hex(exchange->application, 32);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

SoftKeyServer::SoftKeyServer() : device_(&applet_, &faults_) { device_.SetCtap2(&ctap2_); }

SoftKeyServer::~SoftKeyServer() {
  if (unixListen_.Valid()) unlink(options_.unixPath.c_str());
}

bool SoftKeyServer::Start(const ServerOptions& options, std::string* error) {
  options_ = options;
  unixListen_ = ListenUnix(options.unixPath, error);
  if (!unixListen_.Valid()) return false;
  tcpListen_ = ListenTcp(options.tcpPort, &tcpPort_, error);
  if (!tcpListen_.Valid()) return false;
  controlListen_ = ListenTcp(options.controlPort, &controlPort_, error);
  return controlListen_.Valid();
}

std::string SoftKeyServer::ReadyLine() const {
  std::ostringstream line;
  line << "ready unix=" << options_.unixPath << " tcp=" << tcpPort_
       << " control=" << controlPort_;
  return line.str();
}

int SoftKeyServer::Run() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The stop signals are let through only inside ppoll, so one that comes
  // between the check of the flag and the wait still ends the wait.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);

  while (!quit_ && !gStopSignal) {
    int64_t now = NowMs();
    device_.OnTimer(now);
    Report report;
    while (device_.PopDue(now, &report)) {
      // With no host connected an answer goes nowhere, as on a real bus.
      if (host_.fd.Valid()) host_.outReports.push_back(report);
    }
    if (host_.fd.Valid() && !FlushHost()) CloseHost();

    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    const int64_t deadline = device_.NextDeadline();
    if (deadline >= 0) {
      const int64_t wait = deadline > now ? deadline - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1000);
      timeout.tv_nsec = static_cast<long>(wait % 1000) * 1000000;
      timeoutPtr = &timeout;
    }

    std::vector<pollfd> fds;
    fds.push_back({unixListen_.Get(), POLLIN, 0});
    fds.push_back({tcpListen_.Get(), POLLIN, 0});
    fds.push_back({controlListen_.Get(), POLLIN, 0});
    const size_t hostIndex = fds.size();
    if (host_.fd.Valid()) {
      const short events = static_cast<short>(POLLIN | (host_.outReports.empty() ? 0 : POLLOUT));
      fds.push_back({host_.fd.Get(), events, 0});
    }
    const size_t controlBase = fds.size();
    for (const ControlClient& client : controls_) fds.push_back({client.fd.Get(), POLLIN, 0});
    const size_t stdinIndex = fds.size();
    if (options_.watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});

    if (ppoll(fds.data(), fds.size(), timeoutPtr, &waitMask) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (host_.fd.Valid() && hostIndex < controlBase) {
      if (fds[hostIndex].revents & (POLLIN | POLLHUP | POLLERR)) ReadHost(NowMsRoundedUp());
    }
    for (size_t i = controls_.size(); i-- > 0;) {
      if (fds[controlBase + i].revents && !ServeControl(&controls_[i])) {
        controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[0].revents & POLLIN) AcceptHost(unixListen_.Get(), false);
    if (fds[1].revents & POLLIN) AcceptHost(tcpListen_.Get(), true);
    if (fds[2].revents & POLLIN) AcceptControl();
    if (options_.watchStdin && fds[stdinIndex].revents != 0) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) quit_ = true;
    }
  }
  return 0;
}

void SoftKeyServer::AcceptHost(int listenFd, bool stream) {
  Fd fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.Valid()) return;
  if (stream) {
    const int one = 1;
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  CloseHost();
  host_.fd = std::move(fd);
  host_.stream = stream;
}

void SoftKeyServer::CloseHost() {
  host_.fd.Reset();
  host_.inBytes.clear();
  host_.outReports.clear();
  host_.outOffset = 0;
  device_.DropTransfer();
}

void SoftKeyServer::ReadHost(int64_t nowMs) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = recv(host_.fd.Get(), buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseHost();
      return;
    }
    if (n < 0) return;
    const size_t got = static_cast<size_t>(n);
    if (!host_.stream) {
      // One datagram is one report; anything of another size is not a report.
      if (got != kReportSize) continue;
      Report report;
      std::memcpy(report.data(), buffer, kReportSize);
      ++reportsReceived_;
      device_.OnReport(report, nowMs);
      continue;
    }
    host_.inBytes.insert(host_.inBytes.end(), buffer, buffer + got);
    size_t used = 0;
    while (host_.inBytes.size() - used >= kReportSize) {
      Report report;
      std::memcpy(report.data(), host_.inBytes.data() + used, kReportSize);
      used += kReportSize;
      ++reportsReceived_;
      device_.OnReport(report, nowMs);
    }
    host_.inBytes.erase(host_.inBytes.begin(),
                        host_.inBytes.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

bool SoftKeyServer::FlushHost() {
  while (!host_.outReports.empty()) {
    const Report& report = host_.outReports.front();
    const ssize_t n = send(host_.fd.Get(), report.data() + host_.outOffset,
                           kReportSize - host_.outOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    host_.outOffset += static_cast<size_t>(n);
    if (host_.outOffset == kReportSize) {
      host_.outReports.pop_front();
      host_.outOffset = 0;
    }
  }
  return true;
}

void SoftKeyServer::AcceptControl() {
  Fd fd(accept4(controlListen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd.Valid()) controls_.push_back(ControlClient{std::move(fd), std::string()});
}

bool SoftKeyServer::ServeControl(ControlClient* client) {
  char buffer[1024];
  const ssize_t n = recv(client->fd.Get(), buffer, sizeof buffer, 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  client->in.append(buffer, static_cast<size_t>(n));
  size_t newline;
  while ((newline = client->in.find('\n')) != std::string::npos) {
    std::string line = client->in.substr(0, newline);
    client->in.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string reply = HandleControl(line) + "\n";
    // Replies are short; a client that does not take one whole is dropped.
    if (send(client->fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply.size())) {
      return false;
    }
  }
  return client->in.size() <= 4096;
}

std::string SoftKeyServer::HandleControl(const std::string& line) {
  std::istringstream words(line);
  std::string command, first, second, extra;
  words >> command >> first >> second >> extra;
  if (command == "touch") {
    applet_.Touch();
    device_.Touch(NowMs());
    return "ok touched";
  }
  if (command == "fault" || command == "fault-msg") {
    if (first.empty() || !extra.empty()) return "err usage: fault NAME [ARG]";
    std::string error;
    const std::optional<Fault> fault = ParseFault(first, second, command == "fault-msg", &error);
    if (!fault) return "err " + error;
    faults_.Arm(*fault);
    return "ok armed " + first;
  }
  if (command == "keepalive") {
    char* end = nullptr;
    const long count = std::strtol(first.c_str(), &end, 10);
    const bool countOk = !first.empty() && *end == '\0' && count >= 0 && count <= 100;
    const long interval = second.empty() ? 100 : std::strtol(second.c_str(), &end, 10);
    const bool intervalOk = second.empty() || (*end == '\0' && interval >= 0 && interval <= 2000);
    if (!countOk || !intervalOk || !extra.empty()) {
      return "err usage: keepalive COUNT [MS] (COUNT 0-100, MS 0-2000)";
    }
    device_.SetKeepalives(static_cast<int>(count), interval);
    return "ok keepalive " + std::to_string(count);
  }
  if (command == "clear") {
    device_.SetKeepalives(0, 0);
    faults_.Clear();
    applet_.ClearPresence();
    applet_.DisarmReplay();
    ctap2_.Clear();
    device_.ClearTouch();
    return "ok cleared";
  }
  if (command == "counter") return "ok " + std::to_string(applet_.Counter());
  if (command == "reports") return "ok " + std::to_string(reportsReceived_);
  if (command == "set-counter") {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(first.c_str(), &end, 10);
    if (first.empty() || *end != '\0' || value > 0xFFFFFFFFull || !second.empty()) {
      return "err usage: set-counter N (0-4294967295)";
    }
    applet_.SetCounter(static_cast<uint32_t>(value));
    return "ok counter " + first;
  }
  if (command == "counter-zero") {
    if ((first != "on" && first != "off") || !second.empty()) return "err usage: counter-zero on|off";
    applet_.SetCountsNothing(first == "on");
    return "ok counter-zero " + first;
  }
  if (command == "check-log") {
    if (first == "clear") {
      applet_.ClearCheckLog();
      return "ok cleared";
    }
    return "ok " + applet_.CheckLog();
  }
  if (command == "replay-last-auth") {
    return applet_.ArmReplay() ? "ok armed replay" : "err no authentication answer yet";
  }
  if (command == "last-answer") {
    if (first == "register") return DescribeExchange(applet_.LastRegistration());
    if (first == "authenticate") return DescribeExchange(applet_.LastAuthentication());
    return "err usage: last-answer register|authenticate";
  }
  if (command == "ctap2") {
    if (!extra.empty()) return "err usage: ctap2 SETTING [VALUE]";
    return HandleCtap2Control(ctap2_, first, second);
  }
  if (command == "quit") {
    quit_ = true;
    return "ok bye";
  }
  return "err unknown command";
}

}  // namespace softu2f
