// The key's CTAP2 side: GetInfo, MakeCredential, GetAssertion and ClientPIN
// (getRetries, getKeyAgreement, getPinToken,
// getPinUvAuthTokenUsingPinWithPermissions) with PIN/UV protocols 1 and 2,
// and the hmac-secret extension. Requests in, answers (status byte and
// CBOR) out; knows nothing of framing. A request that needs a touch gives
// no answer until one is there: the HID side asks again while it sends
// KEEPALIVE packets.
//
// Credentials are not stored: a credential id is a key handle of the U2F
// side's kind (the key is derived from it and the relying party's hash), so
// a credential made over CTAP2 also works for U2F and the other way round.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "key/cbor_value.h"
#include "tools/softu2f/key_crypto.h"
#include "tools/softu2f/pin_protocol.h"

namespace softu2f {

// How the key behaves; changed through the control port.
struct Ctap2Settings {
  bool ctap2 = true;            // takes CBOR requests at all
  bool u2f = true;              // takes U2F messages (else INIT says NMSG)
  bool hmacSecret = true;       // offers hmac-secret
  bool alwaysUv = false;        // every use needs verification (the PIN here)
  bool makeCredUvNotRqd = true; // with a PIN set, MakeCredential works without it
  uint64_t credProtect = 0;     // applied to every new credential (0: none)
  bool wrongHmac = false;       // the hmac-secret output is wrong
  std::string pin;              // empty: no PIN set
};

class Ctap2Applet {
 public:
  Ctap2Applet();

  // Answers `request` (command byte and CBOR); nullopt while it waits for
  // a touch. `touched` tells that the user touched the key since the request
  // came (the applet then uses the touch up).
  std::optional<Bytes> Process(const Bytes& request, bool* touched);

  Ctap2Settings& Settings() { return settings_; }
  uint32_t Counter() const { return counter_; }
  void SetCounter(uint32_t value) { counter_ = value; }
  // The next assertion carries the same counter as the last one.
  void ArmCounterReplay() { replayCounter_ = true; }
  void Clear() { replayCounter_ = false; }
  uint64_t PinRetries() const { return pinRetries_; }

 private:
  Bytes GetInfo() const;
  std::optional<Bytes> MakeCredential(const CborValue& params, bool* touched);
  std::optional<Bytes> GetAssertion(const CborValue& params, bool* touched);
  Bytes ClientPin(const CborValue& params);
  // Checks pinUvAuthParam against the token for clientDataHash; 0 when it
  // holds, else the status to answer.
  uint8_t CheckPinUvAuth(const CborValue& params, int paramKey, int protocolKey,
                         const Bytes& clientDataHash, uint8_t permission, const std::string& rpId);
  Bytes CredRandom(const Bytes& credentialId, bool withUv) const;

  Ctap2Settings settings_;
  KeyVault vault_;
  KeyAgreement agreement_;
  uint8_t credSecret_[32];
  uint8_t aaguid_[16];
  Bytes pinToken_;
  uint8_t tokenPermissions_ = 0;
  std::string tokenRpId_;
  bool tokenFromPermissions_ = false;
  uint64_t pinRetries_ = 8;
  uint32_t counter_ = 0;
  uint32_t lastCounter_ = 0;
  bool replayCounter_ = false;
  std::set<Bytes> protectedCredentials_;  // made with credProtect 3
};

}  // namespace softu2f
