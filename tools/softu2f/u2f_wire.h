// Numbers of the U2F HID framing and of the raw U2F messages, as the key
// side sees them. Shared by the key's own sources only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace softu2f {

constexpr size_t kReportSize = 64;
constexpr size_t kInitPayload = kReportSize - 7;  // bytes of payload in an initialisation packet
constexpr size_t kContPayload = kReportSize - 5;  // bytes of payload in a continuation packet
constexpr size_t kMaxMessage = kInitPayload + 128 * kContPayload;  // 7609

constexpr uint32_t kBroadcastChannel = 0xFFFFFFFFu;

// Commands, with the high bit that marks an initialisation packet.
constexpr uint8_t kCmdPing = 0x81;
constexpr uint8_t kCmdMsg = 0x83;
constexpr uint8_t kCmdInit = 0x86;
constexpr uint8_t kCmdWink = 0x88;
constexpr uint8_t kCmdError = 0xBF;
constexpr uint8_t kCmdKeepalive = 0xBB;  // sent by keys that also speak CTAP2
constexpr uint8_t kCmdCbor = 0x90;
constexpr uint8_t kCmdCancel = 0x91;

// ERROR codes.
constexpr uint8_t kErrInvalidCmd = 0x01;
constexpr uint8_t kErrInvalidLen = 0x03;
constexpr uint8_t kErrInvalidSeq = 0x04;
constexpr uint8_t kErrMsgTimeout = 0x05;
constexpr uint8_t kErrChannelBusy = 0x06;
constexpr uint8_t kErrInvalidCid = 0x0B;

// Raw message instructions and status words.
constexpr uint8_t kInsRegister = 0x01;
constexpr uint8_t kInsAuthenticate = 0x02;
constexpr uint8_t kInsVersion = 0x03;

constexpr uint8_t kAuthEnforcePresence = 0x03;
constexpr uint8_t kAuthCheckOnly = 0x07;
constexpr uint8_t kAuthNoPresence = 0x08;

constexpr uint16_t kSwNoError = 0x9000;
constexpr uint16_t kSwConditionsNotSatisfied = 0x6985;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwClaNotSupported = 0x6E00;
constexpr uint16_t kSwInsNotSupported = 0x6D00;

constexpr size_t kParamSize = 32;      // challenge and application parameter
constexpr size_t kPublicKeySize = 65;  // 0x04, X, Y
constexpr size_t kKeyHandleSize = 64;

}  // namespace softu2f
