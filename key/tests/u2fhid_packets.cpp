#include "key/tests/u2fhid_packets.h"

#include <algorithm>
#include <string>

#include "key/u2f_answers.h"

Bytes HexBytes(const char* hex) { return HexToBytes(hex); }

namespace {
void PutChannel(Bytes& packet, uint32_t channel) {
  packet[0] = static_cast<uint8_t>(channel >> 24);
  packet[1] = static_cast<uint8_t>(channel >> 16);
  packet[2] = static_cast<uint8_t>(channel >> 8);
  packet[3] = static_cast<uint8_t>(channel);
}
}  // namespace

Bytes InitPacket(uint32_t channel, uint8_t command, uint16_t declaredLength, const Bytes& payload) {
  Bytes packet(64, 0);
  PutChannel(packet, channel);
  packet[4] = command;
  packet[5] = static_cast<uint8_t>(declaredLength >> 8);
  packet[6] = static_cast<uint8_t>(declaredLength);
  std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 57), packet.begin() + 7);
  return packet;
}

Bytes ContPacket(uint32_t channel, uint8_t sequence, const Bytes& payload) {
  Bytes packet(64, 0);
  PutChannel(packet, channel);
  packet[4] = sequence;
  std::copy_n(payload.begin(), std::min<size_t>(payload.size(), 59), packet.begin() + 5);
  return packet;
}

std::vector<Bytes> FrameMessage(uint32_t channel, uint8_t command, const Bytes& payload) {
  std::vector<Bytes> packets;
  packets.push_back(InitPacket(channel, command, static_cast<uint16_t>(payload.size()), payload));
  size_t offset = std::min<size_t>(payload.size(), 57);
  for (uint8_t sequence = 0; offset < payload.size(); ++sequence) {
    const size_t chunk = std::min<size_t>(payload.size() - offset, 59);
    packets.push_back(ContPacket(channel, sequence,
                                 Bytes(payload.begin() + offset, payload.begin() + offset + chunk)));
    offset += chunk;
  }
  return packets;
}

void ScriptedKey::Attach(const std::shared_ptr<ScriptedDevice>& device) {
  device->onWrite = [this](ScriptedDevice& d, const Bytes& report) { OnWrite(d, report); };
}

void ScriptedKey::OnWrite(ScriptedDevice& device, const Bytes& report) {
  if (report.size() != 65) return;
  const Bytes packet(report.begin() + 1, report.end());
  const uint32_t channel = (uint32_t{packet[0]} << 24) | (uint32_t{packet[1]} << 16) |
                           (uint32_t{packet[2]} << 8) | packet[3];
  if (packet[4] == 0x86 && channel == 0xFFFFFFFF) {
    ++initRequests;
    Bytes payload(packet.begin() + 7, packet.begin() + 15);  // nonce
    payload.insert(payload.end(), {static_cast<uint8_t>(kKeyChannel >> 24),
                                   static_cast<uint8_t>(kKeyChannel >> 16),
                                   static_cast<uint8_t>(kKeyChannel >> 8),
                                   static_cast<uint8_t>(kKeyChannel), 2, 1, 0, 0, capabilities});
    device.Send(InitPacket(0xFFFFFFFF, 0x86, 17, payload));
    return;
  }
  if (channel != kKeyChannel) return;
  if (packet[4] == 0x91) {
    ++cancels;
    if (onCancel) onCancel(device);
    return;
  }
  if (packet[4] & 0x80) {
    command_ = packet[4];
    expected_ = (size_t{packet[5]} << 8) | packet[6];
    pending_.assign(packet.begin() + 7, packet.begin() + 7 + std::min<size_t>(expected_, 57));
  } else {
    const size_t chunk = std::min<size_t>(expected_ - std::min(expected_, pending_.size()), 59);
    pending_.insert(pending_.end(), packet.begin() + 5, packet.begin() + 5 + chunk);
  }
  if (pending_.size() < expected_) return;
  if (command_ == 0x90) {
    cborRequests.push_back(pending_);
    if (answerCbor) {
      answerCbor(device, pending_);
    } else {
      device.Send(InitPacket(kKeyChannel, 0xBF, 1, {0x01}));
    }
    pending_.clear();
    expected_ = 0;
    return;
  }
  requests.push_back(pending_);
  if (beforeAnswer) beforeAnswer(device);
  const Bytes answer = answerApdu ? answerApdu(pending_) : Bytes{0x6D, 0x00};
  for (const Bytes& p : FrameMessage(kKeyChannel, 0x83, answer)) device.Send(p);
  pending_.clear();
  expected_ = 0;
}
