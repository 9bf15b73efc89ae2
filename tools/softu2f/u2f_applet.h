// The raw U2F message side of the key: REGISTER, AUTHENTICATE and VERSION
// requests in, answer data plus status word out. Knows nothing of framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/softu2f/key_crypto.h"

namespace softu2f {

// A request APDU in short or extended form, pointing into the caller's bytes.
struct Apdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
};

// Splits `length` bytes into an APDU. Accepts: header only; short form
// (Lc 1..255, optional one-byte Le, or Le only); extended form (0x00 Lc Lc,
// data, optional two-byte Le, or 0x00 Le Le only). Returns nullopt when the
// lengths do not add up.
std::optional<Apdu> ParseApdu(const uint8_t* bytes, size_t length);

// One request and the answer the key gave, kept for inspection by tests.
struct RecordedExchange {
  Bytes answer;  // answer data without the status word
  uint8_t challenge[32] = {};
  uint8_t application[32] = {};
};

class U2fApplet {
 public:
  // Answers the request APDU with answer data followed by SW1 SW2.
  Bytes Process(const uint8_t* apdu, size_t length);

  // Test controls.
  void Touch() { presence_ = true; }
  void ClearPresence() { presence_ = false; }
  bool HasPresence() const { return presence_; }
  uint32_t Counter() const { return counter_; }
  // Makes the next AUTHENTICATE answer the last one given, unchanged;
  // false when no authentication answer was given yet.
  bool ArmReplay();
  void DisarmReplay() { replayArmed_ = false; }
  // The next signature counts from `value` (it carries value + 1), as a copy
  // of this key made when its counter stood at `value` would.
  void SetCounter(uint32_t value) { counter_ = value; }
  // A key that counts nothing: every signature carries counter 0.
  void SetCountsNothing(bool on) { countsNothing_ = on; }
  // Check-only authentications (control byte 0x07) asked so far, per key
  // handle: "HHHHHHHH=N" (the handle's first four bytes in hex, the count),
  // space-separated in the order first asked.
  std::string CheckLog() const;
  void ClearCheckLog() {
    checkCounts_.clear();
    checkOrder_.clear();
  }
  const std::optional<RecordedExchange>& LastRegistration() const { return lastRegistration_; }
  const std::optional<RecordedExchange>& LastAuthentication() const { return lastAuthentication_; }

 private:
  Bytes Register(const Apdu& request);
  Bytes Authenticate(const Apdu& request);

  KeyVault vault_;
  Attestation attestation_;
  bool presence_ = false;
  uint32_t counter_ = 0;
  bool replayArmed_ = false;
  bool countsNothing_ = false;
  std::map<std::string, int> checkCounts_;
  std::vector<std::string> checkOrder_;
  std::optional<RecordedExchange> lastRegistration_;
  std::optional<RecordedExchange> lastAuthentication_;
};

}  // namespace softu2f
