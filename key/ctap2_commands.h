// CTAP2 commands as bytes: each Encode* builds a request (command byte and
// canonical CBOR parameters) and each Parse* takes a key's whole answer
// (status byte, then CBOR) and either fills its result or says why not.
// Nothing here touches a device or a secret key; the PIN/UV protocol values
// (encrypted PIN hash, salt, authentication parameters) come in ready-made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "key/cbor_value.h"
#include "key/ctap2_status.h"

// The relying party of every credential made for logons: a colon is in no
// web origin's domain, so no web page can ask a key for these credentials.
extern const char kLogonRelyingPartyId[];

constexpr uint8_t kCtap2MakeCredential = 0x01;
constexpr uint8_t kCtap2GetAssertion = 0x02;
constexpr uint8_t kCtap2GetInfo = 0x04;
constexpr uint8_t kCtap2ClientPin = 0x06;
constexpr uint8_t kCtap2Reset = 0x07;

constexpr int64_t kCoseAlgEs256 = -7;
constexpr int64_t kCoseAlgEcdhEsHkdf256 = -25;

// ClientPIN subcommands and permissions.
constexpr uint8_t kPinGetRetries = 0x01;
constexpr uint8_t kPinGetKeyAgreement = 0x02;
constexpr uint8_t kPinGetPinToken = 0x05;
constexpr uint8_t kPinGetPinUvAuthTokenUsingPinWithPermissions = 0x09;
constexpr uint8_t kPermissionMakeCredential = 0x01;
constexpr uint8_t kPermissionGetAssertion = 0x02;

// Authenticator data flags.
constexpr uint8_t kFlagUserPresent = 0x01;
constexpr uint8_t kFlagUserVerified = 0x04;
constexpr uint8_t kFlagAttestedData = 0x40;
constexpr uint8_t kFlagExtensionData = 0x80;

// A P-256 public key from a COSE_Key map (kty 2, crv 1).
struct CoseP256Key {
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};
  int64_t alg = 0;
};

// The COSE_Key map of `key` with algorithm `alg`.
CborValue CoseKeyValue(const CoseP256Key& key, int64_t alg);
// Reads a COSE_Key map: kty 2, crv 1, 32-byte coordinates of a point on
// the curve; `alg` as given (0 when absent). False when any of it fails.
bool ParseCoseKey(const CborValue& map, CoseP256Key* key);

struct Ctap2Info {
  std::vector<std::string> versions;
  std::vector<std::string> extensions;
  std::vector<std::pair<std::string, bool>> options;
  std::vector<uint64_t> pinUvAuthProtocols;
  std::array<uint8_t, 16> aaguid{};
  uint64_t maxMsgSize = 0;  // 0 when not given

  bool HasVersion(const char* name) const;
  bool HasExtension(const char* name) const;
  // True when the option is listed; its value in `*value`.
  bool Option(const char* name, bool* value) const;
  // The option's value, `absent` when it is not listed.
  bool OptionOr(const char* name, bool absent) const;
  // The PIN/UV protocol to use: 2 where offered, else 1; 0 for none.
  uint8_t PreferredPinProtocol() const;
  // Silent probes (up false) go only to keys whose options list "up".
  bool TakesSilentProbes() const {
    bool value = false;
    return Option("up", &value);
  }
};

std::vector<uint8_t> EncodeGetInfo();
Ctap2Result ParseGetInfo(const uint8_t* answer, size_t length, Ctap2Info* info);

// A made credential's PIN/UV authentication, when the key wants one.
struct PinUvAuth {
  std::vector<uint8_t> param;  // authenticate(token, clientDataHash)
  uint8_t protocol = 0;
};

// MakeCredential: relying party `rpId`, user handle `userId`, ES256 only,
// not discoverable (rk false), extension hmac-secret; with `auth` when not
// null. `userName` is shown by keys with a screen.
std::vector<uint8_t> EncodeMakeCredential(const std::array<uint8_t, 32>& clientDataHash,
                                          const std::string& rpId,
                                          const std::vector<uint8_t>& userId,
                                          const std::string& userName, const PinUvAuth* auth);

struct AuthenticatorData {
  std::array<uint8_t, 32> rpIdHash{};
  uint8_t flags = 0;
  uint32_t signCount = 0;
  // Attested credential data (flag AT).
  std::array<uint8_t, 16> aaguid{};
  std::vector<uint8_t> credentialId;
  CoseP256Key publicKey;
  bool hasCredential = false;
  // Extension outputs (flag ED).
  bool hasHmacSecret = false;
  bool hmacSecretFlag = false;              // MakeCredential: "hmac-secret": true
  std::vector<uint8_t> hmacSecretOutput;    // GetAssertion: encrypted output
  uint64_t credProtect = 0;                 // 0 when not given
};

// Splits authenticator data. False when it does not parse.
bool ParseAuthenticatorData(const uint8_t* data, size_t length, AuthenticatorData* out);

struct MadeCredential {
  AuthenticatorData authData;
  std::string format;
};

// Parses a MakeCredential answer and checks what a logon credential needs:
// rpIdHash = SHA-256(rpId), UP set, an ES256 P-256 key, hmac-secret true,
// credProtect at most 2. The attestation statement is not examined.
Ctap2Result ParseMakeCredential(const uint8_t* answer, size_t length, const std::string& rpId,
                                MadeCredential* out);

// The hmac-secret extension input: {1: platform key, 2: saltEnc,
// 3: saltAuth, 4: protocol (omitted for protocol 1)}.
struct HmacSecretInput {
  CoseP256Key platformKey;
  std::vector<uint8_t> saltEnc;
  std::vector<uint8_t> saltAuth;
  uint8_t protocol = 1;
};

// GetAssertion for exactly `credentialId`. With `hmacSecret` (not null) the
// extension is asked for; `userPresence` false makes a silent probe (only
// for keys whose options list "up"), which carries no extension. Never a
// PIN/UV parameter or the uv option.
std::vector<uint8_t> EncodeGetAssertion(const std::string& rpId,
                                        const std::array<uint8_t, 32>& clientDataHash,
                                        const std::vector<uint8_t>& credentialId,
                                        bool userPresence, const HmacSecretInput* hmacSecret);

struct Assertion {
  std::vector<uint8_t> credentialId;  // empty when the key left it out
  std::vector<uint8_t> authDataBytes;
  AuthenticatorData authData;
  std::vector<uint8_t> signature;
};

// Parses a GetAssertion answer (no checks beyond its shape).
Ctap2Result ParseGetAssertion(const uint8_t* answer, size_t length, Assertion* out);

// Checks an assertion against the stored credential: its credential id (when
// present), rpIdHash, UP set when `userPresence`, UV clear, and the ES256
// signature over authData || clientDataHash under `publicKey`. The signature
// counter is left to the caller's counter rule (authData.signCount).
Ctap2Result VerifyAssertion(const Assertion& assertion, const std::vector<uint8_t>& credentialId,
                            const CoseP256Key& publicKey, const std::string& rpId,
                            const std::array<uint8_t, 32>& clientDataHash, bool userPresence);

// ClientPIN requests.
std::vector<uint8_t> EncodeClientPinGetRetries(uint8_t protocol);
std::vector<uint8_t> EncodeClientPinGetKeyAgreement(uint8_t protocol);
// getPinToken (permissions 0) or getPinUvAuthTokenUsingPinWithPermissions
// (permissions and rpId) with the platform key and the encrypted PIN hash.
std::vector<uint8_t> EncodeClientPinGetToken(uint8_t protocol, const CoseP256Key& platformKey,
                                             const std::vector<uint8_t>& pinHashEnc,
                                             uint8_t permissions, const std::string& rpId);

struct ClientPinAnswer {
  CoseP256Key keyAgreement;
  bool hasKeyAgreement = false;
  std::vector<uint8_t> pinTokenEnc;
  uint64_t retries = 0;
  bool hasRetries = false;
};
Ctap2Result ParseClientPin(const uint8_t* answer, size_t length, ClientPinAnswer* out);
