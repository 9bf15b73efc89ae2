// CTAP2 requests over the same HID channel as U2F: a CBOR message (0x10)
// whose answer may be held back by the key until the user touches it. While
// it waits the key sends KEEPALIVE packets (0x3B); each one extends the wait,
// up to a bound for the whole request. A request can be cancelled from
// another thread: the exchange then sends CANCEL (0x11), gives the key a
// moment to answer KEEPALIVE_CANCEL and returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "key/hid_device.h"

constexpr uint8_t kCtapHidCbor = 0x90;
constexpr uint8_t kCtapHidCancel = 0x91;
constexpr uint8_t kCtapHidKeepalive = 0xBB;
constexpr uint8_t kCtapHidError = 0xBF;

// INIT capability flags.
constexpr uint8_t kCapabilityWink = 0x01;
constexpr uint8_t kCapabilityCbor = 0x04;
constexpr uint8_t kCapabilityNoMsg = 0x08;  // NMSG: the key takes no U2F messages

// KEEPALIVE statuses.
constexpr uint8_t kKeepaliveProcessing = 1;
constexpr uint8_t kKeepaliveUserPresenceNeeded = 2;

// CTAPHID ERROR codes the caller tells apart.
constexpr uint8_t kCtapHidErrInvalidCommand = 0x01;

// Longest a request may be held by KEEPALIVE packets before it is cancelled.
constexpr uint32_t kCtapTouchBoundMs = 30000;
// Longest silence (no KEEPALIVE, no answer) before the request is given up.
constexpr uint32_t kCtapSilenceMs = 5000;
// How often the cancel flag is looked at while waiting.
constexpr uint32_t kCtapCancelPollMs = 20;
// How long a cancelled request waits for the key's answer to CANCEL.
constexpr uint32_t kCtapCancelAnswerMs = 60;
// The largest CTAPHID message: 57 + 128 * 59 bytes.
constexpr size_t kCtapHidMessageMax = 7609;

enum class CtapHidResult {
  kOk,              // an answer: the CTAP status byte first, CBOR after it
  kNotSent,         // the request could not be written (or is too long)
  kNoAnswer,        // silence beyond kCtapSilenceMs, or the device failed
  kBrokenAnswer,    // a continuation out of order, or an answer cut short
  kInvalidCommand,  // ERROR INVALID_CMD: the key does not take CBOR
  kHidError,        // another ERROR packet (its code in `hidError`)
  kCancelled,       // the cancel flag was raised; CANCEL was sent
  kTimedOut,        // KEEPALIVE beyond the bound; CANCEL was sent
};

// A short English description of `result` (never null).
const char* CtapHidResultDescription(CtapHidResult result) noexcept;

struct CtapHidWait {
  // Raised by another thread to end the request; may be null.
  const std::atomic<bool>* cancel = nullptr;
  uint32_t boundMs = kCtapTouchBoundMs;
  // Told of each KEEPALIVE status (the caller's prompt), on this thread.
  void (*onKeepalive)(uint8_t status, void* context) = nullptr;
  void* context = nullptr;
};

struct CtapHidAnswer {
  std::vector<uint8_t> payload;  // CTAP status byte, then CBOR
  uint8_t hidError = 0;          // with kHidError / kInvalidCommand
  uint8_t lastKeepalive = 0;     // the last KEEPALIVE status seen, 0 for none
};

// Sends `request` (the CTAP command byte and its CBOR parameters) as a CBOR
// message on `device.channelId` and waits for its answer as described above.
// Packets of other channels and stray continuations are skipped. Never
// throws; an aborted device (HIDDevice::Abort) ends the wait at once with
// kNoAnswer, without CANCEL.
CtapHidResult CtapHidRequest(HIDDevice& device, const std::vector<uint8_t>& request,
                             CtapHidAnswer* answer, const CtapHidWait& wait = CtapHidWait()) noexcept;

// Sends CANCEL on `device.channelId`. True when it was written.
bool CtapHidSendCancel(HIDDevice& device) noexcept;
