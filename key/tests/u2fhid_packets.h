// The key's side of U2FHID framing, for scripted devices: packets to send and
// a small key that answers INIT and hands each reassembled MSG to a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "key/tests/scripted_port.h"

using Bytes = std::vector<uint8_t>;

Bytes HexBytes(const char* hex);

// A 64-byte initialisation packet; `payload` beyond 57 bytes is cut.
Bytes InitPacket(uint32_t channel, uint8_t command, uint16_t declaredLength, const Bytes& payload);
// A 64-byte continuation packet; `payload` beyond 59 bytes is cut.
Bytes ContPacket(uint32_t channel, uint8_t sequence, const Bytes& payload);
// Every packet of one message.
std::vector<Bytes> FrameMessage(uint32_t channel, uint8_t command, const Bytes& payload);

// A well-behaved key on a ScriptedDevice: answers INIT on the broadcast
// channel with channel kKeyChannel, reassembles MSG requests and answers each
// with what `answerApdu` returns (answer data followed by the status word).
// `beforeAnswer` may queue extra packets ahead of the answer.
struct ScriptedKey {
  static constexpr uint32_t kKeyChannel = 0x11223344;
  std::function<Bytes(const Bytes& apdu)> answerApdu;
  std::function<void(ScriptedDevice&)> beforeAnswer;
  std::vector<Bytes> requests;  // reassembled APDUs
  int initRequests = 0;
  // INIT capability flags in the answer (0x04 CBOR, 0x08 NMSG).
  uint8_t capabilities = 0;
  // CBOR requests (CTAPHID 0x90): the handler queues whatever the key
  // sends back (KEEPALIVE packets, the answer); without one the key answers
  // ERROR INVALID_CMD. `cborRequests` keeps them, `cancels` counts CANCEL.
  std::function<void(ScriptedDevice&, const Bytes& request)> answerCbor;
  std::function<void(ScriptedDevice&)> onCancel;
  std::vector<Bytes> cborRequests;
  int cancels = 0;

  // Installs the key as the device's write handler.
  void Attach(const std::shared_ptr<ScriptedDevice>& device);

 private:
  void OnWrite(ScriptedDevice& device, const Bytes& report);
  Bytes pending_;
  size_t expected_ = 0;
  uint8_t command_ = 0;
};
