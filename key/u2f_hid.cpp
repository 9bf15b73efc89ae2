#include "key/u2f_hid.h"

#include <algorithm>
#include <cstring>

#include "common/diagnostics.h"
#include "key/random.h"

namespace {

constexpr size_t kApduOverhead = 9;  // header 7 + Le 2
constexpr uint8_t kFill = 0xEE;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Time left until `deadline` on the device's clock, 0 when it has passed.
uint32_t Remaining(const HIDDevice& device, uint64_t deadline) {
  const uint64_t now = device.NowMilliseconds();
  return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

// Reads one whole packet into `packet` (filled with 0xEE first). True only
// when exactly 64 bytes came.
bool ReadPacket(HIDDevice& device, uint8_t* packet, uint32_t timeoutMs) {
  std::memset(packet, kFill, kHidPacketSize);
  return device.Read(packet, timeoutMs) == kHidPacketSize;
}

}  // namespace

bool InitChannel(HIDDevice& device) noexcept {
  std::array<uint8_t, 8> fresh;
  if (!FillRandom(fresh.data(), fresh.size())) {
    OSTREL_REPORT_EVENT("no random nonce");
    return false;
  }
  for (size_t i = 0; i < fresh.size(); ++i) device.nonce[i] ^= fresh[i];

  const uint32_t requestChannel = device.channelId;
  device.capabilities = 0;
  uint8_t report[kHidReportSize];
  std::memset(report, kFill, sizeof(report));
  report[0] = 0;  // report identifier
  WriteBigEndian32(report + 1, requestChannel);
  report[5] = kU2fHidInit;
  report[6] = 0;
  report[7] = static_cast<uint8_t>(device.nonce.size());
  std::memcpy(report + 8, device.nonce.data(), device.nonce.size());
  if (device.Write(report) != kHidReportSize) {
    OSTREL_REPORT_EVENT("the INIT request could not be written");
    return false;
  }

  const uint64_t deadline = device.NowMilliseconds() + kInitBudgetMs;
  uint8_t packet[kHidPacketSize];
  for (;;) {
    const uint32_t left = Remaining(device, deadline);
    if (left == 0 || !ReadPacket(device, packet, std::min(left, kInitReadTimeoutMs))) {
      OSTREL_REPORT_EVENT("no INIT answer");
      return false;
    }
    const bool matches = ReadBigEndian32(packet) == requestChannel && packet[4] == kU2fHidInit &&
                         packet[5] == 0 && packet[6] == 17 &&
                         std::memcmp(packet + 7, device.nonce.data(), device.nonce.size()) == 0;
    if (!matches) continue;  // stray packet or an answer to someone else's INIT
    device.channelId = ReadBigEndian32(packet + 15);
    device.capabilities = packet[23];
    return true;
  }
}

int SendFrames(HIDDevice& device, uint8_t command, const uint8_t* payload, size_t length) noexcept {
  // 57 + 128 * 59 bytes fit the sequence numbers; the length field holds 16 bits.
  if (length > kU2fMessageMax || (length > 0 && payload == nullptr)) return kErrNoAnswer;
  uint8_t report[kHidReportSize];
  std::memset(report, kFill, sizeof(report));
  report[0] = 0;
  WriteBigEndian32(report + 1, device.channelId);
  report[5] = static_cast<uint8_t>(command | 0x80);
  report[6] = static_cast<uint8_t>(length >> 8);
  report[7] = static_cast<uint8_t>(length & 0xFF);
  size_t sent = std::min(length, kInitPayloadMax);
  if (sent > 0) std::memcpy(report + 8, payload, sent);
  if (device.Write(report) != kHidReportSize) return kErrNoAnswer;

  for (uint8_t sequence = 0; sent < length; ++sequence) {
    const size_t chunk = std::min(length - sent, kContPayloadMax);
    std::memset(report, kFill, sizeof(report));
    report[0] = 0;
    WriteBigEndian32(report + 1, device.channelId);
    report[5] = sequence;
    std::memcpy(report + 6, payload + sent, chunk);
    if (device.Write(report) != kHidReportSize) return kErrNoAnswer;
    sent += chunk;
  }
  return 0;
}

int ReceiveFrames(HIDDevice& device, uint8_t* command, U2fMessageBuffer& buffer) noexcept {
  const uint64_t deadline = device.NowMilliseconds() + kAnswerBudgetMs;
  uint8_t packet[kHidPacketSize];
  size_t length = 0;
  size_t received = 0;

  for (;;) {
    const uint32_t left = Remaining(device, deadline);
    if (left == 0) return 0;
    if (!ReadPacket(device, packet, left)) return 0;
    if (ReadBigEndian32(packet) != device.channelId) continue;
    if ((packet[4] & 0x80) == 0) continue;  // continuation of an answer we did not see start
    if (packet[4] == kU2fHidKeepalive) continue;  // the key is still working on it
    if (packet[4] == kU2fHidError) return -static_cast<int>(packet[7]);
    *command = packet[4];
    length = std::min((static_cast<size_t>(packet[5]) << 8) | packet[6], kU2fMessageMax);
    received = std::min(length, kInitPayloadMax);
    std::memcpy(buffer.data(), packet + 7, received);
    break;
  }

  uint8_t expectedSequence = 0;
  while (received < length) {
    const uint32_t left = Remaining(device, deadline);
    if (left == 0) return kErrMessageTimeout;
    if (!ReadPacket(device, packet, left)) return kErrMessageTimeout;
    if (ReadBigEndian32(packet) != device.channelId) continue;
    if ((packet[4] & 0x80) != 0 || packet[4] != expectedSequence) return kErrInvalidSequence;
    ++expectedSequence;
    const size_t chunk = std::min(length - received, kContPayloadMax);
    std::memcpy(buffer.data() + received, packet + 5, chunk);
    received += chunk;
  }
  return static_cast<int>(length);
}

int Exchange(HIDDevice& device, uint8_t ins, uint8_t p1, const uint8_t* data, size_t length,
             U2fMessageBuffer& buffer, size_t* answerLength) noexcept {
  *answerLength = 0;
  if (length > kU2fMessageMax - kApduOverhead || (length > 0 && data == nullptr))
    return kErrNoAnswer;
  buffer.fill(kFill);
  buffer[0] = 0x00;  // CLA
  buffer[1] = ins;
  buffer[2] = p1;
  buffer[3] = 0x00;  // P2
  buffer[4] = 0x00;  // extended length
  buffer[5] = static_cast<uint8_t>(length >> 8);
  buffer[6] = static_cast<uint8_t>(length & 0xFF);
  if (length > 0) std::memcpy(buffer.data() + 7, data, length);
  buffer[7 + length] = 0x00;  // Le
  buffer[8 + length] = 0x00;
  const int sent = SendFrames(device, kU2fHidMsg, buffer.data(), length + kApduOverhead);
  if (sent != 0) {
    OSTREL_REPORT_FAILURE("SendFrames", sent);
    return sent;
  }

  buffer.fill(kFill);
  uint8_t command = kU2fHidMsg;
  const int received = ReceiveFrames(device, &command, buffer);
  if (received < 0) {
    OSTREL_REPORT_FAILURE("ReceiveFrames", received);
    return received;
  }
  if (command != kU2fHidMsg || received < 2) {
    OSTREL_REPORT_FAILURE("ReceiveFrames", received == 0 ? kErrNoAnswer : command);
    return kErrNoAnswer;
  }
  const size_t answer = static_cast<size_t>(received);
  *answerLength = answer - 2;
  return (static_cast<int>(buffer[answer - 2]) << 8) | buffer[answer - 1];
}
