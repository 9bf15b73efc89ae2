// The operating system's device port, driven through HIDDevice against a
// local peer that stands in for the device: a SOCK_SEQPACKET socket on Linux,
// a message-mode named pipe on Windows. Exercises the real read, write,
// wait and cancel calls: an outstanding read survives a timeout and a write,
// and a reopened device never waits for the read of its closed handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testing/scratch_files.h"
#include "key/hid_device.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

#ifdef _WIN32
// The device side: one pipe instance per connection.
class Peer {
 public:
  Peer() : name_(L"\\\\.\\pipe\\ostrel-port-test-" + std::to_wstring(GetCurrentProcessId())) {}
  ~Peer() {
    Disconnect();
    for (HANDLE old : earlier_) CloseHandle(old);
  }
  std::u16string Path() const { return std::u16string(name_.begin(), name_.end()); }
  // Creates the next pipe instance; the client connects on Open. Earlier
  // instances stay connected, so a read on them is not ended by the peer.
  bool Listen() {
    if (pipe_ != INVALID_HANDLE_VALUE) earlier_.push_back(pipe_);
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    return pipe_ != INVALID_HANDLE_VALUE;
  }
  bool Accept() {
    return ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  }
  // Sends one 64-byte packet as the driver delivers it: identifier 0 first.
  bool SendPacket(const Bytes& packet) {
    Bytes report(1, 0);
    report.insert(report.end(), packet.begin(), packet.end());
    DWORD written = 0;
    return WriteFile(pipe_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
           written == report.size();
  }
  // The next report written by the host, as it arrived.
  Bytes Receive() {
    Bytes report(200);
    DWORD got = 0;
    if (!ReadFile(pipe_, report.data(), static_cast<DWORD>(report.size()), &got, nullptr)) return {};
    report.resize(got);
    return report;
  }
  void Disconnect() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      DisconnectNamedPipe(pipe_);
      CloseHandle(pipe_);
    }
    pipe_ = INVALID_HANDLE_VALUE;
  }
  // What the host writes arrives whole, identifier included.
  static Bytes Expected(const Bytes& report) { return report; }

 private:
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> earlier_;
};
#else
class Peer {
 public:
  Peer() {
    if (!folder_.path().empty()) path_ = folder_.File8("key");
  }
  ~Peer() {
    Disconnect();
    for (int old : earlier_) close(old);
    if (listener_ >= 0) close(listener_);
  }
  std::u16string Path() const {
    std::u16string path = u"softu2f:";
    for (char c : path_) path.push_back(static_cast<char16_t>(c));
    return path;
  }
  bool Listen() {
    if (listener_ >= 0) return true;
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    return listener_ >= 0 &&
           bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
           listen(listener_, 4) == 0;
  }
  // Earlier connections stay open, so a read on them is not ended by the peer.
  bool Accept() {
    if (connection_ >= 0) earlier_.push_back(connection_);
    connection_ = accept(listener_, nullptr, nullptr);
    return connection_ >= 0;
  }
  bool SendPacket(const Bytes& packet) {
    return send(connection_, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
  }
  Bytes Receive() {
    Bytes report(200);
    const ssize_t got = recv(connection_, report.data(), report.size(), 0);
    report.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return report;
  }
  void Disconnect() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }
  // The datagram peer gets the bare packet, as hidraw sends it.
  static Bytes Expected(const Bytes& report) { return Bytes(report.begin() + 1, report.end()); }

 private:
  testsupport::ScratchFolder folder_;  // holds the socket; removed with it
  std::string path_;
  int listener_ = -1;
  int connection_ = -1;
  std::vector<int> earlier_;
};
#endif

Bytes Packet(uint8_t first) {
  Bytes packet(64);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(first + i);
  packet[0] = 0;  // a channel identifier whose first byte is 0 must survive
  return packet;
}

TEST(SystemPort, OutstandingReadSurvivesTimeoutAndWrite) {
  Peer peer;
  ASSERT_TRUE(peer.Listen());
  HIDDevice hid;
  hid.SetPath(peer.Path());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());

  uint8_t out[64];
  EXPECT_EQ(hid.Read(out, 100), 0u);
  EXPECT_TRUE(hid.ReadPending());

  Bytes report(65, 0xA5);
  report[0] = 0;
  EXPECT_EQ(hid.Write(report.data()), 65u);
  EXPECT_EQ(peer.Receive(), Peer::Expected(report));
  EXPECT_TRUE(hid.ReadPending());

  ASSERT_TRUE(peer.SendPacket(Packet(0x10)));
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(hid.Read(out, 2000), 64u);
  EXPECT_EQ(Bytes(out, out + 64), Packet(0x10));
  EXPECT_FALSE(hid.ReadPending());
}

TEST(SystemPort, ReopenedDeviceDoesNotWaitForTheClosedHandlesRead) {
  Peer peer;
  ASSERT_TRUE(peer.Listen());
  HIDDevice hid;
  hid.SetPath(peer.Path());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());
  uint8_t out[64];
  EXPECT_EQ(hid.Read(out, 50), 0u);
  ASSERT_TRUE(hid.ReadPending());

  ASSERT_TRUE(peer.Listen());
  ASSERT_EQ(hid.Open(), 1);  // replaces the handle with the read outstanding
  ASSERT_TRUE(peer.Accept());
  EXPECT_FALSE(hid.ReadPending());
  ASSERT_TRUE(peer.SendPacket(Packet(0x30)));
  EXPECT_EQ(hid.Read(out, 2000), 64u);
  EXPECT_EQ(out[1], 0x31);
}

TEST(SystemPort, MissingDeviceAndVanishedPeer) {
  Peer peer;
  HIDDevice hid;
  hid.SetPath(peer.Path());  // nothing listens yet
  EXPECT_EQ(hid.Open(), 0);
  EXPECT_FALSE(hid.IsOpen());
  EXPECT_EQ(hid.channelId, kBroadcastChannel);

  ASSERT_TRUE(peer.Listen());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());
  peer.Disconnect();
  uint8_t out[64];
  EXPECT_EQ(hid.Read(out, 2000), 0u);
  EXPECT_FALSE(hid.ReadPending());
}

#ifndef _WIN32
size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

TEST(SystemPort, RepeatedOpenReplacesTheDescriptor) {
  HIDDevice hid;
  hid.SetPath(u"/dev/null");
  ASSERT_EQ(hid.Open(), 1);
  const size_t afterFirst = OpenDescriptors();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(hid.Open(), 1);
  EXPECT_EQ(OpenDescriptors(), afterFirst);
  hid.Close();
  EXPECT_EQ(OpenDescriptors(), afterFirst - 1);
}
#endif

}  // namespace
