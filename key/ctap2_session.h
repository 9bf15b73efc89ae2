// The CTAP2 exchanges a logon credential needs, each as a few requests on
// an open key with its channel: the ClientPIN steps (retries, key agreement,
// a PIN token for making the credential), making the credential, and the
// assertion whose hmac-secret output is opened to the 32-byte secret.
//
// Secrets (the PIN, the PIN token, the hmac-secret output) live in
// SecretBytes or wiped arrays; none is reported. The signature counter is
// left to the caller's counter rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/secret_bytes.h"
#include "key/ctap2_commands.h"
#include "key/ctap2_status.h"
#include "key/ctap_hid.h"
#include "key/ctap_pin_protocol.h"
#include "key/hid_device.h"

// A PIN token and the protocol it was obtained with.
struct PinToken {
  SecretBytes token;
  uint8_t protocol = 0;
};

// The PIN/UV protocol to use with `info`: 2 where offered, else 1 (also for
// keys that list none: hmac-secret then still works with protocol 1).
ctap::PinUvProtocol ChoosePinProtocol(const Ctap2Info& info);

// getPINRetries: the PIN tries left.
Ctap2Result Ctap2PinRetries(HIDDevice& device, const Ctap2Info& info, uint64_t* retries);

// getKeyAgreement: the key's agreement key for `protocol`.
Ctap2Result Ctap2KeyAgreement(HIDDevice& device, ctap::PinUvProtocol protocol,
                              ctap::CoseAgreementKey* keyAgreement);

// A PIN token for making a credential of `rpId`: getPinUvAuthTokenUsing-
// PinWithPermissions (permission mc, the rp id) when GetInfo lists
// pinUvAuthToken, else getPinToken. `pinUtf8` is the PIN as UTF-8 in
// Unicode normal form C (the caller normalises what the user typed); it is
// sent as the first 16 bytes of its SHA-256, encrypted. A wrong PIN gives
// kPinInvalid (the key counts it; Ctap2PinRetries tells what is left).
Ctap2Result Ctap2GetPinToken(HIDDevice& device, const Ctap2Info& info, const SecretBytes& pinUtf8,
                             const std::string& rpId, PinToken* token);

// pinUvAuthParam = authenticate(token, clientDataHash): the first 16 bytes
// of HMAC-SHA-256 with protocol 1, all 32 with protocol 2.
std::vector<uint8_t> PinUvAuthParam(const PinToken& token,
                                    const std::array<uint8_t, 32>& clientDataHash);

// MakeCredential for `rpId` with a fresh clientDataHash, the token's
// pinUvAuthParam when `token` is not null, and the checks of
// ParseMakeCredential. `wait` carries the cancel flag and the prompt.
Ctap2Result Ctap2MakeLogonCredential(HIDDevice& device, const std::string& rpId,
                                     const std::vector<uint8_t>& userId, const std::string& userName,
                                     const PinToken* token, MadeCredential* made,
                                     const CtapHidWait& wait = CtapHidWait());

// One assertion with user presence and hmac-secret for `salt`: key
// agreement, a fresh random clientDataHash, the assertion for exactly
// `credentialId`, verified against `publicKey` (VerifyAssertion: UP set, UV
// clear, our relying party, the signature), and the output opened into
// `secret`. An answer without an hmac-secret output is kNoHmacSecret. On
// success `*assertion` keeps the answer (its counter for the caller's rule).
Ctap2Result Ctap2HmacSecretAssertion(HIDDevice& device, const Ctap2Info& info,
                                     const std::string& rpId,
                                     const std::vector<uint8_t>& credentialId,
                                     const CoseP256Key& publicKey,
                                     const uint8_t salt[ctap::kHmacSecretSaltBytes],
                                     Assertion* assertion,
                                     uint8_t secret[ctap::kHmacSecretOutputBytes],
                                     const CtapHidWait& wait = CtapHidWait());

// A silent probe (up false, nothing else) for `credentialId`: kOk when the
// key holds it (the answer verified as a probe), kNoCredentials when not.
// Only for keys whose GetInfo options list "up" (Ctap2Info::TakesSilentProbes).
Ctap2Result Ctap2ProbeCredential(HIDDevice& device, const std::string& rpId,
                                 const std::vector<uint8_t>& credentialId,
                                 const CoseP256Key& publicKey);
