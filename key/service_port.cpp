#include "key/service_port.h"

#include <algorithm>
#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"

using namespace keyservice;

namespace {

constexpr uint32_t kServiceChannel = 0x5E4A0001;  // the one channel this "device" hands out
constexpr uint8_t kErrInvalidCommand = 0x01;
constexpr uint8_t kErrOther = 0x7F;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwInsNotSupported = 0x6D00;

uint32_t ChannelOf(const uint8_t* packet) {
  return (static_cast<uint32_t>(packet[0]) << 24) | (static_cast<uint32_t>(packet[1]) << 16) |
         (static_cast<uint32_t>(packet[2]) << 8) | packet[3];
}

}  // namespace

ServicePort::ServicePort(std::unique_ptr<ServiceConnection> connection) : connection_(std::move(connection)) {}

bool ServicePort::Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) {
  Close();
  *capsKnown = false;
  if (aborted_.load() || !connection_ || !connection_->Connect()) return false;
  path_ = path;
  open_ = true;
  caps->inputReportByteLength = static_cast<uint16_t>(kHidReportSize);
  caps->outputReportByteLength = static_cast<uint16_t>(kHidReportSize);
  *capsKnown = true;
  return true;
}

bool ServicePort::IsOpen() const { return open_; }

void ServicePort::Close() {
  if (connection_) connection_->Close();
  open_ = false;
  path_.clear();
  writePayload_.clear();
  writeExpected_ = 0;
  answerPending_ = false;
  reader_ = MessageReader();
  reports_.clear();
  std::lock_guard<std::mutex> lock(readLock_);
  readBuffer_ = nullptr;
}

bool ServicePort::StartRead(uint8_t* buffer, size_t length) {
  std::lock_guard<std::mutex> lock(readLock_);
  if (aborted_.load() || !open_ || buffer == nullptr || length == 0) return false;
  readBuffer_ = buffer;
  readLength_ = length;
  return true;
}

ReadWait ServicePort::AwaitRead(uint32_t timeoutMs, size_t* count) {
  {
    std::lock_guard<std::mutex> lock(readLock_);
    if (!open_ || readBuffer_ == nullptr) return ReadWait::kFailed;
  }
  const uint64_t start = NowMilliseconds();
  while (reports_.empty()) {
    const uint64_t elapsed = NowMilliseconds() - start;
    if (elapsed >= timeoutMs) break;
    std::vector<uint8_t> bytes;
    const ReadWait waited = connection_->Receive(static_cast<uint32_t>(timeoutMs - elapsed), &bytes);
    if (waited == ReadWait::kFailed) return ReadWait::kFailed;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t used = 0;
      Message message;
      ServiceRefusal reason;
      const MessageReader::Result result = reader_.Feed(bytes.data() + at, bytes.size() - at, &used, &message, &reason);
      at += used;
      if (result == MessageReader::Result::kRefused) {
        OSTREL_REPORT_EVENT("the key service sent a malformed message");
        connection_->Close();
        return ReadWait::kFailed;
      }
      if (result == MessageReader::Result::kMessage) Answer(message);
    }
    if (!bytes.empty()) SecureWipe(bytes.data(), bytes.size());
    if (waited == ReadWait::kTimeout) break;
  }
  if (reports_.empty()) return aborted_.load() ? ReadWait::kFailed : ReadWait::kTimeout;
  std::lock_guard<std::mutex> lock(readLock_);
  if (aborted_.load() || readBuffer_ == nullptr) return ReadWait::kFailed;
  const Report& report = reports_.front();
  const size_t length = std::min(readLength_, report.size());
  std::memcpy(readBuffer_, report.data(), length);
  *count = length;
  reports_.pop_front();
  readBuffer_ = nullptr;
  return ReadWait::kDone;
}

size_t ServicePort::Write(const uint8_t* report, size_t length) {
  if (aborted_.load() || !open_ || report == nullptr || length != kHidReportSize) return 0;
  const uint8_t* packet = report + 1;
  const uint32_t channel = ChannelOf(packet);
  if (packet[4] & 0x80) {
    writeChannel_ = channel;
    writeCommand_ = packet[4];
    writeExpected_ = (static_cast<size_t>(packet[5]) << 8) | packet[6];
    writeSequence_ = 0;
    if (writeExpected_ > kU2fMessageMax) {
      QueueError(channel, 0x03);  // invalid length
      writeExpected_ = 0;
      return length;
    }
    writePayload_.assign(packet + 7, packet + 7 + std::min(writeExpected_, kInitPayloadMax));
    // A message without payload is whole with its first packet.
    if (writeExpected_ == 0) {
      Handle(writeChannel_, writeCommand_, writePayload_);
      return length;
    }
  } else {
    // A continuation out of turn ends the message being gathered.
    if (channel != writeChannel_ || packet[4] != writeSequence_ || writePayload_.size() >= writeExpected_) {
      writeExpected_ = 0;
      writePayload_.clear();
      return length;
    }
    ++writeSequence_;
    const size_t take = std::min(writeExpected_ - writePayload_.size(), kContPayloadMax);
    writePayload_.insert(writePayload_.end(), packet + 5, packet + 5 + take);
  }
  if (writePayload_.size() == writeExpected_ && writeExpected_ > 0) {
    Handle(writeChannel_, writeCommand_, writePayload_);
    SecureWipe(writePayload_.data(), writePayload_.size());
    writePayload_.clear();
    writeExpected_ = 0;
  }
  return length;
}

void ServicePort::Handle(uint32_t channel, uint8_t command, const std::vector<uint8_t>& payload) {
  if (command == kU2fHidInit) {
    if (payload.size() != 8) return QueueError(channel, 0x03);
    std::vector<uint8_t> answer(payload.begin(), payload.end());
    for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<uint8_t>(kServiceChannel >> shift));
    answer.insert(answer.end(), {2, 1, 0, 0, 0});  // protocol 2, version 1.0.0, no capabilities
    return QueueMessage(channel, kU2fHidInit, answer);
  }
  if (command != kU2fHidMsg) return QueueError(channel, kErrInvalidCommand);
  if (channel != kServiceChannel) return QueueError(channel, 0x0B);  // invalid channel
  // The extended-length APDU the session sends: 00 INS P1 00 00 Lc Lc data.
  if (payload.size() < 7 || payload[4] != 0) {
    return QueueMessage(channel, kU2fHidMsg, {kSwWrongLength >> 8, kSwWrongLength & 0xFF});
  }
  const uint8_t ins = payload[1];
  const size_t dataLength = (static_cast<size_t>(payload[5]) << 8) | payload[6];
  if (7 + dataLength > payload.size()) {
    return QueueMessage(channel, kU2fHidMsg, {kSwWrongLength >> 8, kSwWrongLength & 0xFF});
  }
  const uint8_t* data = payload.data() + 7;
  std::vector<uint8_t> request;
  MessageType type = MessageType::kRegister;
  if (ins == kInsAuthenticate) {
    if (dataLength < 66 || 65 + static_cast<size_t>(data[64]) != dataLength) {
      return QueueMessage(channel, kU2fHidMsg, {kSwWrongLength >> 8, kSwWrongLength & 0xFF});
    }
    AuthenticateRequest fields;
    fields.p1 = payload[2];
    fields.path = path_;
    std::memcpy(fields.challenge.data(), data, 32);
    std::memcpy(fields.application.data(), data + 32, 32);
    fields.keyHandle.assign(data + 65, data + dataLength);
    request = EncodeAuthenticate(fields);
    SecureWipe(fields.keyHandle.data(), fields.keyHandle.size());
    type = MessageType::kAuthenticate;
  } else if (ins != kInsRegister) {
    return QueueMessage(channel, kU2fHidMsg, {kSwInsNotSupported >> 8, kSwInsNotSupported & 0xFF});
  }
  std::vector<uint8_t> message = EncodeMessage(type, request);
  bool sent = connection_->Send(message);
  if (!sent && !aborted_.load()) {
    // The service ends every connection after a while (and a silent one
    // sooner): the request goes on a new connection, once.
    reader_ = MessageReader();
    sent = connection_->Connect() && connection_->Send(message);
  }
  SecureWipe(message.data(), message.size());
  if (!request.empty()) SecureWipe(request.data(), request.size());
  if (!sent) return QueueError(channel, kErrOther);
  answerChannel_ = channel;
  answerPending_ = true;
}

void ServicePort::Answer(const Message& message) {
  if (!answerPending_) return;  // nothing asked (an abort's answer, say)
  answerPending_ = false;
  AuthenticateAnswer answer;
  if (message.type == MessageType::kAuthenticateAnswer && DecodeAuthenticateAnswer(message.body, &answer)) {
    std::vector<uint8_t> payload = answer.data;
    payload.push_back(static_cast<uint8_t>(answer.statusWord >> 8));
    payload.push_back(static_cast<uint8_t>(answer.statusWord & 0xFF));
    QueueMessage(answerChannel_, kU2fHidMsg, payload);
    SecureWipe(payload.data(), payload.size());
    if (!answer.data.empty()) SecureWipe(answer.data.data(), answer.data.size());
    return;
  }
  if (message.type == MessageType::kRefusal && message.body.size() == 1) {
    OSTREL_REPORT_EVENT(RefusalName(static_cast<ServiceRefusal>(message.body[0])));
  } else {
    OSTREL_REPORT_EVENT("the key service answered out of turn");
  }
  QueueError(answerChannel_, kErrOther);
}

void ServicePort::QueueMessage(uint32_t channel, uint8_t command, const std::vector<uint8_t>& payload) {
  size_t at = 0;
  uint8_t sequence = 0;
  do {
    Report report(kHidReportSize, 0);
    uint8_t* packet = report.data() + 1;
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(channel >> (24 - 8 * i));
    size_t take = 0;
    if (at == 0) {
      packet[4] = command;
      packet[5] = static_cast<uint8_t>(payload.size() >> 8);
      packet[6] = static_cast<uint8_t>(payload.size() & 0xFF);
      take = std::min(payload.size(), kInitPayloadMax);
      if (take > 0) std::memcpy(packet + 7, payload.data(), take);
    } else {
      packet[4] = sequence++;
      take = std::min(payload.size() - at, kContPayloadMax);
      std::memcpy(packet + 5, payload.data() + at, take);
    }
    at += take;
    reports_.push_back(std::move(report));
  } while (at < payload.size());
}

void ServicePort::QueueError(uint32_t channel, uint8_t code) { QueueMessage(channel, kU2fHidError, {code}); }

void ServicePort::Abort() noexcept {
  {
    std::lock_guard<std::mutex> lock(readLock_);
    aborted_.store(true);
  }
  if (connection_) connection_->Abort();
}

void ServicePort::ResetAbort() noexcept {
  aborted_.store(false);
  if (connection_) connection_->ResetAbort();
}
