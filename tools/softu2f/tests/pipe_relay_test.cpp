// The named pipe relay carries HID reports between a pipe client opened the
// way the device port opens it (overlapped, message read mode) and the
// software key, for one client after another. Needs a running key:
// run_with_softkey.sh provides OSTREL_SOFTU2F_TCP and OSTREL_SOFTU2F_CONTROL.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/softu2f/pipe_relay_win.h"
#include "tools/softu2f/softkey_control.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PipeClient {
 public:
  explicit PipeClient(const std::wstring& path) {
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(handle_, &mode, nullptr, nullptr);
    }
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeClient() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    CloseHandle(event_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  bool Write(const Bytes& message) {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD n = 0;
    if (!WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    return GetOverlappedResult(handle_, &ov, &n, TRUE) && n == message.size();
  }

  // One message within `timeoutMs`; empty on timeout or error.
  Bytes Read(DWORD timeoutMs) {
    Bytes buffer(128);
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD n = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING) {
      return Bytes();
    }
    if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(handle_);
      GetOverlappedResult(handle_, &ov, &n, TRUE);
      return Bytes();
    }
    if (!GetOverlappedResult(handle_, &ov, &n, FALSE)) return Bytes();
    buffer.resize(n);
    return buffer;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
};

// Report ID 0, then a 64-byte initialisation packet.
Bytes InitMessage(unsigned channel, unsigned char command, const Bytes& payload) {
  Bytes m(65, 0);
  m[1] = static_cast<unsigned char>(channel >> 24);
  m[2] = static_cast<unsigned char>(channel >> 16);
  m[3] = static_cast<unsigned char>(channel >> 8);
  m[4] = static_cast<unsigned char>(channel);
  m[5] = command;
  m[7] = static_cast<unsigned char>(payload.size());
  std::memcpy(m.data() + 8, payload.data(), payload.size());
  return m;
}

uint16_t KeyTcpPort() {
  const char* text = std::getenv("OSTREL_SOFTU2F_TCP");
  return text == nullptr ? 0 : static_cast<uint16_t>(std::atoi(text));
}

TEST(PipeRelayTest, CarriesInitAndMsgForEachNewClient) {
  const uint16_t port = KeyTcpPort();
  if (port == 0) GTEST_SKIP() << "no software key (run through run_with_softkey.sh)";
  SoftKeyControl control = SoftKeyControl::FromEnvironment();
  ASSERT_TRUE(control.Clear());

  const std::wstring name = L"ostrel-softu2f-relay-test-" + std::to_wstring(GetCurrentProcessId());
  std::unique_ptr<PipeRelay> relay = StartPipeRelay(name.c_str(), port);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->pipePath(), L"\\\\.\\pipe\\" + name);

  for (int client = 0; client < 3; ++client) {
    SCOPED_TRACE(client);
    PipeClient pipe(relay->pipePath());
    ASSERT_TRUE(pipe.open()) << GetLastError();

    const Bytes nonce{9, 8, 7, 6, 5, 4, 3, static_cast<unsigned char>(client)};
    ASSERT_TRUE(pipe.Write(InitMessage(0xFFFFFFFFu, 0x86, nonce)));
    const Bytes init = pipe.Read(5000);
    ASSERT_EQ(init.size(), 65u);
    EXPECT_EQ(init[0], 0);  // report ID
    EXPECT_EQ(Bytes(init.begin() + 1, init.begin() + 8),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0x00, 17}));
    EXPECT_EQ(Bytes(init.begin() + 8, init.begin() + 16), nonce);
    const unsigned channel = (static_cast<unsigned>(init[16]) << 24) |
                             (static_cast<unsigned>(init[17]) << 16) |
                             (static_cast<unsigned>(init[18]) << 8) | init[19];

    // A raw VERSION request on the new channel.
    ASSERT_TRUE(pipe.Write(InitMessage(channel, 0x83, Bytes{0x00, 0x03, 0x00, 0x00})));
    const Bytes version = pipe.Read(5000);
    ASSERT_EQ(version.size(), 65u);
    EXPECT_EQ(version[5], 0x83);
    EXPECT_EQ(Bytes(version.begin() + 6, version.begin() + 16),
              (Bytes{0x00, 8, 'U', '2', 'F', '_', 'V', '2', 0x90, 0x00}));

    // The control port is reachable from here too: a delayed answer arrives late.
    ASSERT_TRUE(control.Fault("delay", 300));
    ASSERT_TRUE(pipe.Write(InitMessage(channel, 0x83, Bytes{0x00, 0x03, 0x00, 0x00})));
    EXPECT_TRUE(pipe.Read(100).empty());
    EXPECT_EQ(pipe.Read(5000).size(), 65u);
  }
}

// Report ID 0, then a continuation packet.
Bytes ContMessage(unsigned channel, unsigned char sequence, const Bytes& part) {
  Bytes m = InitMessage(channel, 0, Bytes());
  m[5] = sequence;
  std::memcpy(m.data() + 6, part.data(), part.size());
  return m;
}

unsigned InitChannel(PipeClient* pipe) {
  const Bytes nonce{1, 1, 2, 3, 5, 8, 13, 21};
  if (!pipe->Write(InitMessage(0xFFFFFFFFu, 0x86, nonce))) return 0;
  const Bytes init = pipe->Read(5000);
  if (init.size() != 65 || Bytes(init.begin() + 8, init.begin() + 16) != nonce) return 0;
  return (static_cast<unsigned>(init[16]) << 24) | (static_cast<unsigned>(init[17]) << 16) |
         (static_cast<unsigned>(init[18]) << 8) | init[19];
}

TEST(PipeRelayTest, MultiPacketExchangesKeepTheirOrder) {
  const uint16_t port = KeyTcpPort();
  if (port == 0) GTEST_SKIP() << "no software key (run through run_with_softkey.sh)";
  SoftKeyControl control = SoftKeyControl::FromEnvironment();
  ASSERT_TRUE(control.Clear());
  const std::wstring name = L"ostrel-softu2f-relay-order-" + std::to_wstring(GetCurrentProcessId());
  std::unique_ptr<PipeRelay> relay = StartPipeRelay(name.c_str(), port);
  ASSERT_TRUE(relay);
  PipeClient pipe(relay->pipePath());
  ASSERT_TRUE(pipe.open());
  const unsigned channel = InitChannel(&pipe);
  ASSERT_NE(channel, 0u);

  // REGISTER: a 73-byte request in two packets, an answer of many.
  Bytes apdu{0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 64};
  apdu.resize(7 + 64, 0x33);
  apdu.push_back(0);
  apdu.push_back(0);
  ASSERT_TRUE(control.Touch());
  Bytes head57 = InitMessage(channel, 0x83, Bytes(apdu.begin(), apdu.begin() + 57));
  head57[7] = static_cast<unsigned char>(apdu.size());  // declares all 73 bytes
  ASSERT_TRUE(pipe.Write(head57));
  ASSERT_TRUE(pipe.Write(ContMessage(channel, 0, Bytes(apdu.begin() + 57, apdu.end()))));
  const Bytes head = pipe.Read(5000);
  ASSERT_EQ(head.size(), 65u);
  const size_t length = (static_cast<size_t>(head[6]) << 8) | head[7];
  ASSERT_GT(length, 57u + 59u);
  size_t collected = 57;
  for (unsigned char sequence = 0; collected < length; ++sequence) {
    const Bytes next = pipe.Read(5000);
    ASSERT_EQ(next.size(), 65u);
    EXPECT_EQ(next[5], sequence);
    collected += 59;
  }
  EXPECT_EQ(head[8], 0x05);  // registration answer
  EXPECT_TRUE(pipe.Read(200).empty());
}

TEST(PipeRelayTest, ANewClientReplacesTheOldOne) {
  const uint16_t port = KeyTcpPort();
  if (port == 0) GTEST_SKIP() << "no software key (run through run_with_softkey.sh)";
  const std::wstring name = L"ostrel-softu2f-relay-swap-" + std::to_wstring(GetCurrentProcessId());
  std::unique_ptr<PipeRelay> relay = StartPipeRelay(name.c_str(), port);
  ASSERT_TRUE(relay);
  PipeClient old(relay->pipePath());
  ASSERT_TRUE(old.open());
  ASSERT_NE(InitChannel(&old), 0u);
  PipeClient fresh(relay->pipePath());
  ASSERT_TRUE(fresh.open());
  EXPECT_NE(InitChannel(&fresh), 0u);
  // The old client was let go: its pipe is closed from the relay's side.
  EXPECT_TRUE(old.Read(1000).empty());
  EXPECT_NE(InitChannel(&fresh), 0u);
}

}  // namespace
