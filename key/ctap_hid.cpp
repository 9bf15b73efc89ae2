#include "key/ctap_hid.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/diagnostics.h"
#include "key/u2f_hid.h"

namespace {

constexpr uint8_t kFill = 0xEE;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

enum class PacketRead { kPacket, kNothingYet, kFailed };

// One read of at most `timeoutMs`. A read that timed out stays outstanding
// in the device; one that ended without a packet is a failure (an aborted
// or vanished device), so that the caller does not keep polling it.
PacketRead ReadOne(HIDDevice& device, uint8_t* packet, uint32_t timeoutMs) {
  std::memset(packet, kFill, kHidPacketSize);
  const size_t n = device.Read(packet, timeoutMs);
  if (n == kHidPacketSize) return PacketRead::kPacket;
  if (n == 0 && device.ReadPending()) return PacketRead::kNothingYet;
  return PacketRead::kFailed;
}

bool Cancelled(const CtapHidWait& wait) {
  return wait.cancel != nullptr && wait.cancel->load(std::memory_order_acquire);
}

// After CANCEL: reads whatever the key still sends on our channel for a
// short while (its KEEPALIVE_CANCEL answer), so that it does not meet the
// next request.
void DrainAfterCancel(HIDDevice& device) {
  const uint64_t end = device.NowMilliseconds() + kCtapCancelAnswerMs;
  uint8_t packet[kHidPacketSize];
  for (;;) {
    const uint64_t now = device.NowMilliseconds();
    if (now >= end) return;
    if (ReadOne(device, packet, static_cast<uint32_t>(end - now)) != PacketRead::kPacket) return;
    if (ReadBigEndian32(packet) != device.channelId) continue;
    if (packet[4] == kCtapHidCbor || packet[4] == kCtapHidError) return;
  }
}

}  // namespace

const char* CtapHidResultDescription(CtapHidResult result) noexcept {
  switch (result) {
    case CtapHidResult::kOk: return "answered";
    case CtapHidResult::kNotSent: return "the request could not be sent";
    case CtapHidResult::kNoAnswer: return "the key did not answer";
    case CtapHidResult::kBrokenAnswer: return "the key's answer was broken";
    case CtapHidResult::kInvalidCommand: return "the key does not take CTAP2 requests";
    case CtapHidResult::kHidError: return "the key answered with a transport error";
    case CtapHidResult::kCancelled: return "the request was cancelled";
    case CtapHidResult::kTimedOut: return "the key held the request too long";
  }
  return "unknown result";
}

bool CtapHidSendCancel(HIDDevice& device) noexcept {
  return SendFrames(device, kCtapHidCancel, nullptr, 0) == 0;
}

CtapHidResult CtapHidRequest(HIDDevice& device, const std::vector<uint8_t>& request,
                             CtapHidAnswer* answer, const CtapHidWait& wait) noexcept {
  answer->payload.clear();
  answer->hidError = 0;
  answer->lastKeepalive = 0;
  if (request.empty() || request.size() > kU2fMessageMax ||
      SendFrames(device, kCtapHidCbor, request.data(), request.size()) != 0) {
    OSTREL_REPORT_EVENT("the CTAP2 request could not be sent");
    return CtapHidResult::kNotSent;
  }

  const uint64_t start = device.NowMilliseconds();
  const uint64_t bound = start + wait.boundMs;
  uint64_t silenceEnd = start + kCtapSilenceMs;
  uint8_t packet[kHidPacketSize];
  size_t length = 0;
  bool started = false;
  uint8_t expectedSequence = 0;

  for (;;) {
    if (Cancelled(wait)) {
      CtapHidSendCancel(device);
      DrainAfterCancel(device);
      OSTREL_REPORT_EVENT("the CTAP2 request was cancelled");
      return CtapHidResult::kCancelled;
    }
    const uint64_t now = device.NowMilliseconds();
    if (now >= bound) {
      CtapHidSendCancel(device);
      DrainAfterCancel(device);
      OSTREL_REPORT_EVENT("the key held the CTAP2 request beyond its bound");
      return CtapHidResult::kTimedOut;
    }
    if (now >= silenceEnd) {
      OSTREL_REPORT_EVENT(started ? "the key's CTAP2 answer stopped" : "no CTAP2 answer");
      return started ? CtapHidResult::kBrokenAnswer : CtapHidResult::kNoAnswer;
    }
    const uint64_t until = std::min(bound, silenceEnd);
    const uint32_t slice =
        static_cast<uint32_t>(std::min<uint64_t>(until - now, kCtapCancelPollMs));
    const PacketRead read = ReadOne(device, packet, slice);
    if (read == PacketRead::kFailed) {
      OSTREL_REPORT_EVENT("the device failed during a CTAP2 request");
      return CtapHidResult::kNoAnswer;
    }
    if (read == PacketRead::kNothingYet) continue;
    if (ReadBigEndian32(packet) != device.channelId) continue;

    if (!started) {
      if ((packet[4] & 0x80) == 0) continue;  // continuation of something we did not see
      if (packet[4] == kCtapHidKeepalive) {
        answer->lastKeepalive = packet[7];
        if (wait.onKeepalive != nullptr) wait.onKeepalive(packet[7], wait.context);
        silenceEnd = device.NowMilliseconds() + kCtapSilenceMs;
        continue;
      }
      if (packet[4] == kCtapHidError) {
        answer->hidError = packet[7];
        OSTREL_REPORT_FAILURE("CTAPHID ERROR", packet[7]);
        return packet[7] == kCtapHidErrInvalidCommand ? CtapHidResult::kInvalidCommand
                                                      : CtapHidResult::kHidError;
      }
      if (packet[4] != kCtapHidCbor) continue;  // an answer to something else
      length = (static_cast<size_t>(packet[5]) << 8) | packet[6];
      if (length == 0 || length > kCtapHidMessageMax) {
        OSTREL_REPORT_FAILURE("CTAP2 answer length", length);
        return CtapHidResult::kBrokenAnswer;
      }
      try {
        answer->payload.reserve(length);
      } catch (const std::bad_alloc&) {
        return CtapHidResult::kBrokenAnswer;
      }
      const size_t chunk = std::min(length, kInitPayloadMax);
      answer->payload.insert(answer->payload.end(), packet + 7, packet + 7 + chunk);
      started = true;
      silenceEnd = device.NowMilliseconds() + kCtapSilenceMs;
    } else {
      if ((packet[4] & 0x80) != 0 || packet[4] != expectedSequence) {
        OSTREL_REPORT_EVENT("a CTAP2 answer's continuation out of order");
        answer->payload.clear();
        return CtapHidResult::kBrokenAnswer;
      }
      ++expectedSequence;
      const size_t chunk = std::min(length - answer->payload.size(), kContPayloadMax);
      answer->payload.insert(answer->payload.end(), packet + 5, packet + 5 + chunk);
    }
    if (answer->payload.size() == length) return CtapHidResult::kOk;
  }
}
