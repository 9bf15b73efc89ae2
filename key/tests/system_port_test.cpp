// The operating system's device port, driven through HIDDevice against a
// local peer that stands in for the device: a SOCK_SEQPACKET socket on Linux,
// a message-mode named pipe on Windows. Exercises the real read, write,
// wait and cancel calls: an outstanding read survives a timeout and a write,
// and a reopened device never waits for the read of its closed handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/scratch_files.h"
#include "key/discovery.h"
#include "key/hid_device.h"
#include "key/u2f_device.h"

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

// Abort from another thread ends a read that waits for a silent device, and
// every later transfer and open fails at once until ResetAbort.
TEST(SystemPort, AbortEndsAWaitingReadAndLaterCallsUntilReset) {
  Peer peer;
  ASSERT_TRUE(peer.Listen());
  HIDDevice hid;
  hid.SetPath(peer.Path());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());

  std::atomic<uint64_t> abortedAt{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    abortedAt = MonotonicMilliseconds();
    hid.Abort();
  });
  uint8_t out[64];
  const size_t got = hid.Read(out, 5000);
  const uint64_t returnedAt = MonotonicMilliseconds();
  stopper.join();
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(hid.ReadPending());
  const uint64_t late = returnedAt - abortedAt;
  std::printf("read ended %llu ms after the abort\n", static_cast<unsigned long long>(late));
  EXPECT_LT(late, 1000u);

  const uint64_t start = MonotonicMilliseconds();
  uint8_t report[65] = {0};
  EXPECT_EQ(hid.Write(report), 0u);
  EXPECT_EQ(hid.Read(out, 2000), 0u);
  EXPECT_EQ(hid.Open(), 0);
  EXPECT_LT(MonotonicMilliseconds() - start, 1000u);

  hid.ResetAbort();
  ASSERT_TRUE(peer.Listen());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(peer.SendPacket(Packet(0x40)));
  EXPECT_EQ(hid.Read(out, 2000), 64u);
  EXPECT_EQ(out[1], 0x41);
}

// A device that stops taking output reports: once its buffer is full a write
// waits (up to its 5 s limit), and a stop from another thread ends that wait.
TEST(SystemPort, AbortEndsAWriteTheDeviceDoesNotTake) {
  Peer peer;
  ASSERT_TRUE(peer.Listen());
  HIDDevice hid;
  hid.SetPath(peer.Path());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());

  std::atomic<uint64_t> abortedAt{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abortedAt = MonotonicMilliseconds();
    hid.Abort();
  });
  uint8_t report[65] = {0};
  size_t taken = 0;
  while (taken < 100000 && hid.Write(report) == 65) ++taken;  // the peer never reads
  const uint64_t returnedAt = MonotonicMilliseconds();
  stopper.join();
  ASSERT_GT(abortedAt.load(), 0u);
  ASSERT_GE(returnedAt, abortedAt.load()) << "the writes failed before the stop";
  std::printf("%zu reports taken; the waiting write ended %llu ms after the stop\n", taken,
              static_cast<unsigned long long>(returnedAt - abortedAt));
  EXPECT_LT(returnedAt - abortedAt, 1000u);
}

// Writes `content` to the file at `path` (narrow, as the C library takes it).
bool WriteFileBytes(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stored preferred key may name anything. Paths that are not HID devices
// are refused before a byte is written: a plain file path, and (Windows) a
// HID-looking name that the object namespace resolves to a file, which only
// the device's attributes give away.
TEST(SystemPort, RegularFileIsNeverWrittenTo) {
  const std::string content = "a users file's bytes must stay as they are\n";
  const std::string file = std::string(OSTREL_BINARY_DIR) + "/key_system_port_test.preferred";
  ASSERT_TRUE(WriteFileBytes(file, content));
  std::vector<std::string> files = {file};
  std::u16string filePath(file.begin(), file.end());
#ifdef _WIN32
  for (char16_t& c : filePath)
    if (c == u'/') c = u'\\';
#endif
  // Each path, and whether discovery already refuses it as a preferred key
  // (a HID-looking name passes the text check; only the open can tell).
  std::vector<std::pair<std::u16string, bool>> paths = {{filePath, true}};
#ifdef _WIN32
  paths.push_back({u"\\\\?\\" + filePath, true});
  const std::string aliasName = "HID#ostrel-file-" + std::to_string(GetCurrentProcessId());
  const std::u16string aliasPath = u"\\\\?\\" + std::u16string(aliasName.begin(), aliasName.end());
  const std::wstring aliasWide(aliasName.begin(), aliasName.end());
  const std::wstring target = L"\\??\\" + std::wstring(filePath.begin(), filePath.end());
  std::string aliasFile;
  bool defined = false;
  if (const char* winePrefix = std::getenv("WINEPREFIX")) {
    // Wine resolves \\?\NAME to the file <prefix>/dosdevices/<name in lower case>.
    std::string lower = aliasName;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    aliasFile = std::string("Z:") + winePrefix + "/dosdevices/" + lower;
    if (WriteFileBytes(aliasFile, content)) files.push_back(aliasFile);
  } else {
    defined = DefineDosDeviceW(DDD_RAW_TARGET_PATH, aliasWide.c_str(), target.c_str()) != 0;
  }
  const HANDLE check = CreateFileW(reinterpret_cast<const wchar_t*>(aliasPath.c_str()), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
  const bool aliasOpens = check != INVALID_HANDLE_VALUE;
  if (aliasOpens) {
    CloseHandle(check);
    paths.push_back({aliasPath, false});
  } else {
    std::printf("no HID-named alias of a file could be made here\n");
  }
#endif
  const RawHidDevice key{kSecurityKeyVendorId, 0x0120, u"\\\\?\\hid#vid_1050&pid_0120#attached"};
  for (const auto& [path, refusedByDiscovery] : paths) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    const std::u16string chosen = SelectKeyPath({key}, [&] { return path; });
    EXPECT_TRUE(chosen == (refusedByDiscovery ? key.name : path));
    U2FDevice u2f;
    const uint8_t application[32] = {0};
    EXPECT_FALSE(u2f.OpenChannel(path, application));
    EXPECT_FALSE(u2f.channel.IsOpen());
    for (const std::string& written : files) EXPECT_EQ(ReadFileBytes(written), content) << written;
  }
#ifdef _WIN32
  if (defined)
    DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                     aliasWide.c_str(), target.c_str());
#endif
  for (const std::string& written : files) std::remove(written.c_str());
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
  Peer peer;
  ASSERT_TRUE(peer.Listen());
  HIDDevice hid;
  hid.SetPath(peer.Path());
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(peer.Accept());
  const size_t afterFirst = OpenDescriptors();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(hid.Open(), 1);
    ASSERT_TRUE(peer.Accept());
    peer.Disconnect();
  }
  EXPECT_EQ(OpenDescriptors(), afterFirst);
  hid.Close();
  EXPECT_EQ(OpenDescriptors(), afterFirst - 1);
}
#endif

}  // namespace
