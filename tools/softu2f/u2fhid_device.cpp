#include "tools/softu2f/u2fhid_device.h"

#include <algorithm>
#include <cstring>

namespace softu2f {
namespace {

uint32_t ReadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A channel that is neither `channel` nor reserved, for answers meant to be
// ignored by the host.
uint32_t OtherChannel(uint32_t channel) {
  uint32_t other = channel ^ 0x00010000u;
  if (other == 0 || other == kBroadcastChannel) other = 0x0BADC0DE;
  return other;
}

constexpr size_t kMaxChannels = 256;

}  // namespace

void U2fHidDevice::OnReport(const Report& report, int64_t nowMs) {
  const uint32_t channel = ReadBe32(report.data());
  const uint8_t command = report[4];

  if ((command & 0x80) == 0) {
    // Continuation: only meaningful for the request being collected.
    if (!assembly_.active || channel != assembly_.channel) return;
    if (command != assembly_.nextSequence) {
      assembly_ = Assembly();
      SendError(channel, kErrInvalidSeq, nowMs);
      return;
    }
    ++assembly_.nextSequence;
    const size_t take = std::min(kContPayload, assembly_.length - assembly_.data.size());
    assembly_.data.insert(assembly_.data.end(), report.begin() + 5, report.begin() + 5 + take);
    if (assembly_.data.size() == assembly_.length) {
      Assembly done = std::move(assembly_);
      assembly_ = Assembly();
      Dispatch(done.channel, done.command, done.data, nowMs);
    }
    return;
  }

  if (assembly_.active) {
    if (channel != assembly_.channel) {
      // Another channel may not interleave with a request in progress.
      SendError(channel, kErrChannelBusy, nowMs);
      return;
    }
    assembly_ = Assembly();
    if (command != kCmdInit) {
      // A new request before the previous one was complete.
      SendError(channel, kErrInvalidSeq, nowMs);
      return;
    }
    // INIT on the same channel abandons the partial request (resync).
  }

  const size_t length = (static_cast<size_t>(report[5]) << 8) | report[6];
  if (channel == 0 || (command != kCmdInit && channel == kBroadcastChannel) ||
      (channel != kBroadcastChannel && channels_.count(channel) == 0)) {
    SendError(channel, kErrInvalidCid, nowMs);
    return;
  }
  if (length > kMaxMessage || (command == kCmdInit && length != 8)) {
    SendError(channel, kErrInvalidLen, nowMs);
    return;
  }
  const size_t first = std::min(length, kInitPayload);
  Bytes data(report.begin() + 7, report.begin() + 7 + first);
  if (first == length) {
    Dispatch(channel, command, data, nowMs);
    return;
  }
  assembly_.active = true;
  assembly_.channel = channel;
  assembly_.command = command;
  assembly_.length = length;
  assembly_.nextSequence = 0;
  assembly_.deadline = nowMs + kRequestTimeoutMs;
  assembly_.data = std::move(data);
}

void U2fHidDevice::OnTimer(int64_t nowMs) {
  if (waiting_.active && nowMs >= waiting_.deadline) {
    const Waiting expired = waiting_;
    waiting_ = Waiting();
    Emit(expired.channel, kCmdCbor, Bytes{0x2F}, expired.faults, nowMs);  // USER_ACTION_TIMEOUT
  } else if (waiting_.active && nowMs >= waiting_.nextKeepalive) {
    const Waiting current = waiting_;
    RunCtap2(current.channel, current.request, current.faults, nowMs);
  }
  if (assembly_.active && nowMs >= assembly_.deadline) {
    const uint32_t channel = assembly_.channel;
    assembly_ = Assembly();
    SendError(channel, kErrMsgTimeout, nowMs);
  }
}

int64_t U2fHidDevice::NextDeadline() const {
  int64_t next = -1;
  if (assembly_.active) next = assembly_.deadline;
  if (waiting_.active) {
    const int64_t wake = std::min(waiting_.nextKeepalive, waiting_.deadline);
    if (next < 0 || wake < next) next = wake;
  }
  if (!outbox_.empty() && (next < 0 || outbox_.front().dueMs < next)) {
    next = outbox_.front().dueMs;
  }
  return next;
}

bool U2fHidDevice::PopDue(int64_t nowMs, Report* out) {
  if (outbox_.empty() || outbox_.front().dueMs > nowMs) return false;
  *out = outbox_.front().report;
  outbox_.pop_front();
  return true;
}

void U2fHidDevice::DropTransfer() {
  assembly_ = Assembly();
  waiting_ = Waiting();
  outbox_.clear();
}

Bytes U2fHidDevice::InitAnswer(uint32_t channel, const Bytes& nonce) {
  uint32_t assigned = channel;
  if (channel == kBroadcastChannel) {
    assigned = nextChannel_++;
    if (nextChannel_ == 0 || nextChannel_ == kBroadcastChannel) nextChannel_ = 1;
    if (channels_.size() >= kMaxChannels) channels_.erase(channels_.begin());
    channels_.insert(assigned);
  }
  // nonce (8) | channel (4) | protocol version | device version (3) | capabilities
  Bytes answer(nonce);
  answer.resize(17);
  WriteBe32(answer.data() + 8, assigned);
  answer[12] = 2;
  answer[13] = 1;
  answer[14] = 0;
  answer[15] = 0;
  answer[16] = Capabilities();
  return answer;
}

uint8_t U2fHidDevice::Capabilities() const {
  uint8_t flags = 0x01;  // wink
  if (ctap2_ != nullptr && ctap2_->Settings().ctap2) flags |= 0x04;                  // CBOR
  if (ctap2_ != nullptr && ctap2_->Settings().ctap2 && !ctap2_->Settings().u2f) flags |= 0x08;  // NMSG
  return flags;
}

void U2fHidDevice::Touch(int64_t nowMs) {
  touched_ = true;
  if (waiting_.active) waiting_.nextKeepalive = nowMs;
}

void U2fHidDevice::RunCtap2(uint32_t channel, const Bytes& request,
                            const std::vector<Fault>& faults, int64_t nowMs) {
  // One touch serves one request, whichever side takes it.
  const bool wasTouched = touched_;
  std::optional<Bytes> answer = ctap2_->Process(request, &touched_);
  if (wasTouched && !touched_) applet_->ClearPresence();
  if (answer) {
    waiting_ = Waiting();
    Emit(channel, kCmdCbor, *answer, faults, nowMs);
    return;
  }
  if (!waiting_.active) {
    waiting_.active = true;
    waiting_.channel = channel;
    waiting_.request = request;
    waiting_.faults = faults;
    waiting_.deadline = nowMs + kTouchTimeoutMs;
  }
  Frame(channel, kCmdKeepalive, Bytes{0x02}, 1, 0, 0, nowMs);  // user presence needed
  waiting_.nextKeepalive = nowMs + kKeepaliveIntervalMs;
}

void U2fHidDevice::Dispatch(uint32_t channel, uint8_t command, const Bytes& payload,
                            int64_t nowMs) {
  const std::vector<Fault> faults = faults_->TakeFor(command == kCmdInit, command == kCmdMsg);
  if (FindFault(faults, FaultKind::kSilence)) return;
  if (const Fault* error = FindFault(faults, FaultKind::kError)) {
    Emit(channel, kCmdError, Bytes{static_cast<uint8_t>(error->arg)}, faults, nowMs);
    return;
  }
  switch (command) {
    case kCmdInit:
      if (waiting_.active && waiting_.channel == channel) waiting_ = Waiting();  // resync
      Emit(channel, command, InitAnswer(channel, payload), faults, nowMs);
      return;
    case kCmdCbor:
      if (ctap2_ == nullptr || !ctap2_->Settings().ctap2) break;
      if (waiting_.active) {
        Emit(channel, kCmdError, Bytes{kErrChannelBusy}, faults, nowMs);
        return;
      }
      RunCtap2(channel, payload, faults, nowMs);
      return;
    case kCmdCancel:
      // Ends a request waiting for a touch; otherwise nothing to answer.
      if (waiting_.active && waiting_.channel == channel) {
        const std::vector<Fault> held = waiting_.faults;
        waiting_ = Waiting();
        Emit(channel, kCmdCbor, Bytes{0x2D}, held, nowMs);  // KEEPALIVE_CANCEL
      }
      return;
    case kCmdMsg:
      if (ctap2_ != nullptr && ctap2_->Settings().ctap2 && !ctap2_->Settings().u2f) break;
      {
        const bool hadPresence = applet_->HasPresence();
        Emit(channel, command, applet_->Process(payload.data(), payload.size()), faults, nowMs);
        if (hadPresence && !applet_->HasPresence()) touched_ = false;
      }
      return;
    case kCmdPing:
      Emit(channel, command, payload, faults, nowMs);
      return;
    case kCmdWink:
      Emit(channel, command, Bytes(), faults, nowMs);
      return;
    default:
      break;
  }
  Emit(channel, kCmdError, Bytes{kErrInvalidCmd}, faults, nowMs);
}

void U2fHidDevice::SendError(uint32_t channel, uint8_t code, int64_t nowMs) {
  Frame(channel, kCmdError, Bytes{code}, 1, 0, 0, nowMs);
}

void U2fHidDevice::Emit(uint32_t channel, uint8_t command, const Bytes& payload,
                        const std::vector<Fault>& faults, int64_t nowMs) {
  int64_t due = nowMs;
  if (const Fault* delay = FindFault(faults, FaultKind::kDelay)) due += delay->arg;
  if (command == kCmdMsg) {
    for (int i = 0; i < keepalives_; ++i) {
      Frame(channel, kCmdKeepalive, Bytes{0x01}, 1, 0, 0, due);
      due += keepaliveIntervalMs_;
    }
  }

  if (command == kCmdInit && FindFault(faults, FaultKind::kInitWrongNonce)) {
    Bytes wrong(payload);
    for (size_t i = 0; i < 8; ++i) wrong[i] ^= 0xA5;
    Frame(channel, command, wrong, wrong.size(), 0, 0, due);
  }
  if (command == kCmdInit && FindFault(faults, FaultKind::kInitWrongLength)) {
    Bytes shorter(payload.begin(), payload.begin() + 16);
    Frame(channel, command, shorter, shorter.size(), 0, 0, due);
  }
  if (FindFault(faults, FaultKind::kOtherChannelFirst)) {
    Frame(OtherChannel(channel), command, payload, payload.size(), 0, 0, due);
  }

  Bytes body(payload);
  if (FindFault(faults, FaultKind::kOneByteAnswer)) body.resize(1);
  if (const Fault* big = FindFault(faults, FaultKind::kDeclaredLengthTooBig)) {
    body.resize(std::max<size_t>(body.size(), big->arg), 0x00);
  }

  size_t declared = body.size();
  uint8_t firstSequence = 0;
  size_t maxPackets = 0;
  if (FindFault(faults, FaultKind::kBadSequence)) {
    firstSequence = 1;
    // A message that fits one packet gets a continuation to misnumber.
    if (body.size() <= kInitPayload) body.resize(kInitPayload + 1, 0x00);
    declared = body.size();
  }
  if (FindFault(faults, FaultKind::kStopMidAnswer)) {
    if (body.size() <= kInitPayload) {
      // Declare one continuation more than is ever sent.
      declared = body.size() + kContPayload;
      maxPackets = 1;
    } else {
      const size_t continuations = (body.size() - kInitPayload + kContPayload - 1) / kContPayload;
      maxPackets = 1 + continuations / 2;
    }
  }
  Frame(channel, command, body, declared, firstSequence, maxPackets, due);
}

void U2fHidDevice::Frame(uint32_t channel, uint8_t command, const Bytes& payload,
                         size_t declaredLength, uint8_t firstSequence, size_t maxPackets,
                         int64_t dueMs) {
  // Answers are sent in order: one held back holds back those after it.
  if (!outbox_.empty()) dueMs = std::max(dueMs, outbox_.back().dueMs);
  size_t sent = 0;
  size_t packets = 0;
  uint8_t sequence = firstSequence;
  while (maxPackets == 0 || packets < maxPackets) {
    Pending pending{dueMs, {}};
    Report& r = pending.report;
    r.fill(0xEE);
    WriteBe32(r.data(), channel);
    size_t take;
    if (packets == 0) {
      r[4] = command;
      r[5] = static_cast<uint8_t>(declaredLength >> 8);
      r[6] = static_cast<uint8_t>(declaredLength);
      take = std::min(kInitPayload, payload.size());
      if (take > 0) std::memcpy(r.data() + 7, payload.data(), take);
    } else {
      r[4] = static_cast<uint8_t>(sequence++ & 0x7F);
      take = std::min(kContPayload, payload.size() - sent);
      if (take > 0) std::memcpy(r.data() + 5, payload.data() + sent, take);
    }
    sent += take;
    ++packets;
    outbox_.push_back(pending);
    if (sent >= payload.size()) break;
  }
}

}  // namespace softu2f
