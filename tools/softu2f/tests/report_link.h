// Test-side U2F HID framing over the software key's report sockets,
// written apart from the key so that the tests check the key against an
// independent reading of the protocol.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace softu2f_test {

using Bytes = std::vector<uint8_t>;
using Report = std::array<uint8_t, 64>;

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint8_t kInit = 0x86;
constexpr uint8_t kMsg = 0x83;
constexpr uint8_t kPing = 0x81;
constexpr uint8_t kError = 0xBF;

struct Message {
  uint32_t channel = 0;
  uint8_t command = 0;
  uint16_t declaredLength = 0;
  Bytes payload;
};

// Report from fields; unused bytes are 0x00.
Report InitPacket(uint32_t channel, uint8_t command, uint16_t length, const Bytes& first);
Report ContPacket(uint32_t channel, uint8_t sequence, const Bytes& part);
uint32_t ChannelOf(const Report& r);

class ReportLink {
 public:
  // Connects to the key's SOCK_SEQPACKET socket or TCP report port; null on failure.
  static std::unique_ptr<ReportLink> Unix(const std::string& path);
  static std::unique_ptr<ReportLink> Tcp(uint16_t port);
  ~ReportLink();

  bool Send(const Report& report);
  // One report within `timeoutMs`; false on timeout or a closed link.
  bool Receive(Report* report, int timeoutMs);
  // Every report that arrives until none came for `quietMs`; the first may
  // take up to `firstMs` (default: `quietMs`).
  std::vector<Report> ReceiveUntilQuiet(int quietMs, int firstMs = -1);

  // Cuts `payload` into packets (57 bytes, then 59 per continuation).
  void SendMessage(uint32_t channel, uint8_t command, const Bytes& payload);
  // Collects one message: the first initialisation packet (of any channel)
  // and its continuations on that channel, numbered from 0. False on a
  // timeout, on a misnumbered continuation, or on a stray continuation first.
  bool ReceiveMessage(Message* message, int timeoutMs = 5000);

  // INIT on the broadcast channel; returns the new channel (0 on failure).
  uint32_t Init();

  // One raw U2F request on `channel`: returns answer data + status word,
  // empty when the key did not answer with MSG.
  Bytes Transact(uint32_t channel, const Bytes& apdu);

 private:
  ReportLink(int fd, bool stream) : fd_(fd), stream_(stream) {}
  int fd_;
  bool stream_;
};

// Extended-length APDU: 00 INS P1 00 | 00 Lc Lc | data | 00 00.
Bytes ExtendedApdu(uint8_t ins, uint8_t p1, const Bytes& data);
// Short APDU: 00 INS P1 00 | Lc | data (no Le).
Bytes ShortApdu(uint8_t ins, uint8_t p1, const Bytes& data);
uint16_t StatusOf(const Bytes& answer);  // last two bytes; 0 when shorter
Bytes DataOf(const Bytes& answer);       // all but the status word

}  // namespace softu2f_test
