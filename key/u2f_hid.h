// U2FHID framing over a HIDDevice: channel initialisation, cutting a message
// into 64-byte packets and gathering an answer within its time budget.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "key/hid_device.h"

constexpr uint8_t kU2fHidInit = 0x86;
constexpr uint8_t kU2fHidMsg = 0x83;
constexpr uint8_t kU2fHidError = 0xBF;
constexpr uint8_t kU2fHidKeepalive = 0xBB;  // "still working", from keys that also speak CTAP2

constexpr size_t kU2fMessageMax = 4096;  // request and answer buffer
constexpr size_t kInitPayloadMax = 57;   // payload bytes in an initialisation packet
constexpr size_t kContPayloadMax = 59;   // payload bytes in a continuation packet

constexpr uint32_t kInitReadTimeoutMs = 2000;  // each read for an INIT answer
constexpr uint32_t kInitBudgetMs = 5000;       // all reads for one INIT answer together
constexpr uint32_t kAnswerBudgetMs = 5000;     // all reads for one answer together

// An abort of the device (HIDDevice::Abort) makes every read and write fail
// at once, so each of these operations then returns its failure at once.
// Nothing here allocates or throws.

// Negative results of ReceiveFrames and Exchange besides minus a key's
// ERROR code (1 to 255).
constexpr int kErrInvalidSequence = -4;  // malformed continuation on our channel
constexpr int kErrMessageTimeout = -5;   // budget ran out inside an answer
constexpr int kErrNoAnswer = -127;       // nothing usable came back (or nothing went out)

using U2fMessageBuffer = std::array<uint8_t, kU2fMessageMax>;

// Obtains a channel from the key: sends INIT with a fresh random nonce on the
// broadcast channel and waits for the INIT answer that echoes it; packets
// that do not match are skipped. Each read waits at most 2000 ms and all of
// them together at most kInitBudgetMs. On success stores the key's channel in
// `device.channelId` and returns true.
bool InitChannel(HIDDevice& device) noexcept;

// Sends `length` payload bytes as command `command` (with or without the high
// bit) on `device.channelId`. Returns 0 when every packet was written,
// kErrNoAnswer when a write failed or the payload is too long to frame.
int SendFrames(HIDDevice& device, uint8_t command, const uint8_t* payload, size_t length) noexcept;

// Gathers one answer on `device.channelId` into `buffer` within
// kAnswerBudgetMs. Returns its length (capped at 4096) and its command byte in
// `*command`; 0 when no answer started in time; minus the key's code for an
// ERROR packet; kErrInvalidSequence or kErrMessageTimeout for a broken or
// unfinished answer. Packets of other channels are skipped, and so are
// KEEPALIVE packets on ours before the answer starts (they do not extend
// the budget).
int ReceiveFrames(HIDDevice& device, uint8_t* command, U2fMessageBuffer& buffer) noexcept;

// Sends the extended-length APDU 00 INS P1 00 | 00 Lc(2) | data | 00 00 as a
// MSG and waits for its answer. `length` must be at most 4087. Returns the
// status word and leaves the answer data (status word removed) in `buffer`,
// `*answerLength` bytes; or a negative code as ReceiveFrames, or kErrNoAnswer
// when nothing usable came back.
int Exchange(HIDDevice& device, uint8_t ins, uint8_t p1, const uint8_t* data, size_t length,
             U2fMessageBuffer& buffer, size_t* answerLength) noexcept;
