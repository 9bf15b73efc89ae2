// The software key's process side: sockets, the poll loop and the text
// control port around one U2fHidDevice.
//
// Reports arrive on a Unix SOCK_SEQPACKET socket (one 64-byte report per
// datagram) or on a TCP stream of 64-byte reports. One host connection is
// served at a time: a new one, on either socket, replaces the old and drops
// whatever was in flight. Key state (channels, counter, keys) is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/softu2f/ctap2_applet.h"
#include "tools/softu2f/fault_plan.h"
#include "tools/softu2f/u2f_applet.h"
#include "tools/softu2f/u2fhid_device.h"

namespace softu2f {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

struct ServerOptions {
  std::string unixPath;
  uint16_t tcpPort = 0;      // 0: any free port
  uint16_t controlPort = 0;  // 0: any free port
  // End when standard input reaches end of file, so a key started by a
  // test process does not outlive it even if the test dies.
  bool watchStdin = false;
};

class SoftKeyServer {
 public:
  SoftKeyServer();
  ~SoftKeyServer();

  // Binds and listens on every socket; false with `error` set on failure.
  bool Start(const ServerOptions& options, std::string* error);
  // "ready unix=PATH tcp=PORT control=PORT"
  std::string ReadyLine() const;
  // Serves until a `quit` command or SIGTERM/SIGINT. Returns the exit code.
  int Run();

  // Handles one control command line (without the newline) and returns the
  // one-line reply (without the newline).
  std::string HandleControl(const std::string& line);

 private:
  struct HostLink {
    Fd fd;
    bool stream = false;          // TCP: reports are cut from a byte stream
    std::vector<uint8_t> inBytes;  // TCP: partial report received
    std::deque<Report> outReports;
    size_t outOffset = 0;  // TCP: bytes of outReports.front() already sent
  };
  struct ControlClient {
    Fd fd;
    std::string in;
  };

  void AcceptHost(int listenFd, bool stream);
  void ReadHost(int64_t nowMs);
  bool FlushHost();  // false when the link broke
  void CloseHost();
  void AcceptControl();
  bool ServeControl(ControlClient* client);  // false when the client is gone

  U2fApplet applet_;
  Ctap2Applet ctap2_;
  FaultPlan faults_;
  U2fHidDevice device_;
  uint64_t reportsReceived_ = 0;  // every report a host sent, for tests that check nothing reached the key
  ServerOptions options_;
  Fd unixListen_, tcpListen_, controlListen_;
  uint16_t tcpPort_ = 0, controlPort_ = 0;
  HostLink host_;
  std::vector<ControlClient> controls_;
  bool quit_ = false;
};

}  // namespace softu2f
