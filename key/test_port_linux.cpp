// Test builds only: a device path "softu2f:<socket path>" reaches the
// software key over a Unix SOCK_SEQPACKET socket, one 64-byte packet per
// datagram. Everything after the connect is the hidraw code path.
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "key/posix_fd_port.h"

namespace {
constexpr char kSoftKeyPrefix[] = "softu2f:";
}

bool IsSoftKeyPath(const std::string& path) {
  return path.compare(0, sizeof(kSoftKeyPrefix) - 1, kSoftKeyPrefix) == 0;
}

int ConnectSoftKey(const std::string& path) {
  const std::string socketPath = path.substr(sizeof(kSoftKeyPrefix) - 1);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
