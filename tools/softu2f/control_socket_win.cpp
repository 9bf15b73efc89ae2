#include "tools/softu2f/control_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace softu2f {
namespace {

// Winsock is reference counted: one startup per call, matched by cleanup.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class SocketHandle {
 public:
  explicit SocketHandle(SOCKET s) : s_(s) {}
  ~SocketHandle() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

}  // namespace

bool ExchangeControlLine(uint16_t port, const std::string& line, std::string* reply,
                         int timeoutMs) {
  WinsockSession winsock;
  if (!winsock.ok()) return false;
  SocketHandle s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s.get() == INVALID_SOCKET) return false;
  const DWORD timeout = static_cast<DWORD>(timeoutMs);
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  const std::string request = line + "\n";
  size_t sent = 0;
  while (sent < request.size()) {
    const int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  reply->clear();
  for (;;) {
    char c;
    const int n = recv(s.get(), &c, 1, 0);
    if (n <= 0) return false;
    if (c == '\n') return true;
    reply->push_back(c);
  }
}

}  // namespace softu2f
