#include "key/ctap2_session.h"

#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "crypto/sha256.h"
#include "key/ctap2_device.h"
#include "key/random.h"

namespace {

CoseP256Key FromAgreementKey(const ctap::CoseAgreementKey& key) {
  CoseP256Key out;
  std::memcpy(out.x.data(), key.point.x, 32);
  std::memcpy(out.y.data(), key.point.y, 32);
  out.alg = kCoseAlgEcdhEsHkdf256;
  return out;
}

bool FreshHash(std::array<uint8_t, 32>* hash) {
  if (FillRandom(hash->data(), hash->size())) return true;
  OSTREL_REPORT_EVENT("no random clientDataHash");
  return false;
}

}  // namespace

ctap::PinUvProtocol ChoosePinProtocol(const Ctap2Info& info) {
  return info.PreferredPinProtocol() == 2 ? ctap::PinUvProtocol::kTwo : ctap::PinUvProtocol::kOne;
}

Ctap2Result Ctap2PinRetries(HIDDevice& device, const Ctap2Info& info, uint64_t* retries) {
  std::vector<uint8_t> answer;
  const uint8_t protocol = static_cast<uint8_t>(ChoosePinProtocol(info));
  Ctap2Result r = Ctap2Transact(device, EncodeClientPinGetRetries(protocol), &answer);
  if (r != Ctap2Result::kOk) return r;
  ClientPinAnswer parsed;
  r = ParseClientPin(answer.data(), answer.size(), &parsed);
  if (r != Ctap2Result::kOk) return r;
  if (!parsed.hasRetries) return Ctap2Result::kMalformedAnswer;
  *retries = parsed.retries;
  return Ctap2Result::kOk;
}

Ctap2Result Ctap2KeyAgreement(HIDDevice& device, ctap::PinUvProtocol protocol,
                              ctap::CoseAgreementKey* keyAgreement) {
  std::vector<uint8_t> answer;
  Ctap2Result r = Ctap2Transact(
      device, EncodeClientPinGetKeyAgreement(static_cast<uint8_t>(protocol)), &answer);
  if (r != Ctap2Result::kOk) return r;
  ClientPinAnswer parsed;
  r = ParseClientPin(answer.data(), answer.size(), &parsed);
  if (r != Ctap2Result::kOk) return r;
  if (!parsed.hasKeyAgreement) {
    OSTREL_REPORT_EVENT("getKeyAgreement without a key");
    return Ctap2Result::kMalformedAnswer;
  }
  std::memcpy(keyAgreement->point.x, parsed.keyAgreement.x.data(), 32);
  std::memcpy(keyAgreement->point.y, parsed.keyAgreement.y.data(), 32);
  return Ctap2Result::kOk;
}

Ctap2Result Ctap2GetPinToken(HIDDevice& device, const Ctap2Info& info, const SecretBytes& pinUtf8,
                             const std::string& rpId, PinToken* token) {
  const ctap::PinUvProtocol protocol = ChoosePinProtocol(info);
  ctap::CoseAgreementKey keyAgreement;
  Ctap2Result r = Ctap2KeyAgreement(device, protocol, &keyAgreement);
  if (r != Ctap2Result::kOk) return r;
  ctap::CoseAgreementKey platformKey;
  ctap::PinUvSharedSecret shared;
  if (!ctap::Encapsulate(protocol, keyAgreement, &platformKey, &shared)) {
    OSTREL_REPORT_EVENT("the key agreement failed");
    return Ctap2Result::kMalformedAnswer;
  }
  uint8_t pinHash[32];
  Sha256Hash(pinUtf8.data(), static_cast<int32_t>(pinUtf8.size()), pinHash);
  SecretBytes pinHashEnc;
  const bool encrypted = shared.Encrypt(pinHash, 16, &pinHashEnc);
  SecureWipe(pinHash, sizeof pinHash);
  if (!encrypted) return Ctap2Result::kOutOfMemory;

  const bool withPermissions = info.OptionOr("pinUvAuthToken", false);
  const std::vector<uint8_t> request = EncodeClientPinGetToken(
      static_cast<uint8_t>(protocol), FromAgreementKey(platformKey),
      std::vector<uint8_t>(pinHashEnc.data(), pinHashEnc.data() + pinHashEnc.size()),
      withPermissions ? kPermissionMakeCredential : 0, rpId);
  std::vector<uint8_t> answer;
  r = Ctap2Transact(device, request, &answer);
  if (r != Ctap2Result::kOk) return r;
  ClientPinAnswer parsed;
  r = ParseClientPin(answer.data(), answer.size(), &parsed);
  if (r != Ctap2Result::kOk) return r;
  SecretBytes plain;
  if (parsed.pinTokenEnc.empty() ||
      !shared.Decrypt(parsed.pinTokenEnc.data(), parsed.pinTokenEnc.size(), &plain) ||
      (plain.size() != 16 && plain.size() != 32) ||
      (protocol == ctap::PinUvProtocol::kTwo && plain.size() != 32)) {
    SecureWipe(parsed.pinTokenEnc.data(), parsed.pinTokenEnc.size());
    OSTREL_REPORT_EVENT("the key's PIN token is unusable");
    return Ctap2Result::kMalformedAnswer;
  }
  SecureWipe(parsed.pinTokenEnc.data(), parsed.pinTokenEnc.size());
  token->token = std::move(plain);
  token->protocol = static_cast<uint8_t>(protocol);
  return Ctap2Result::kOk;
}

std::vector<uint8_t> PinUvAuthParam(const PinToken& token,
                                    const std::array<uint8_t, 32>& clientDataHash) {
  const ctap::PinUvProtocol protocol =
      token.protocol == 2 ? ctap::PinUvProtocol::kTwo : ctap::PinUvProtocol::kOne;
  return ctap::Authenticate(protocol, token.token.data(), token.token.size(),
                            clientDataHash.data(), clientDataHash.size());
}

Ctap2Result Ctap2MakeLogonCredential(HIDDevice& device, const std::string& rpId,
                                     const std::vector<uint8_t>& userId, const std::string& userName,
                                     const PinToken* token, MadeCredential* made,
                                     const CtapHidWait& wait) {
  std::array<uint8_t, 32> hash{};
  if (!FreshHash(&hash)) return Ctap2Result::kTransportFailed;
  PinUvAuth auth;
  if (token != nullptr) {
    auth.param = PinUvAuthParam(*token, hash);
    auth.protocol = token->protocol;
  }
  std::vector<uint8_t> answer;
  const Ctap2Result r = Ctap2Transact(
      device, EncodeMakeCredential(hash, rpId, userId, userName, token ? &auth : nullptr), &answer,
      wait);
  if (r != Ctap2Result::kOk) return r;
  return ParseMakeCredential(answer.data(), answer.size(), rpId, made);
}

Ctap2Result Ctap2HmacSecretAssertion(HIDDevice& device, const Ctap2Info& info,
                                     const std::string& rpId,
                                     const std::vector<uint8_t>& credentialId,
                                     const CoseP256Key& publicKey,
                                     const uint8_t salt[ctap::kHmacSecretSaltBytes],
                                     Assertion* assertion,
                                     uint8_t secret[ctap::kHmacSecretOutputBytes],
                                     const CtapHidWait& wait) {
  const ctap::PinUvProtocol protocol = ChoosePinProtocol(info);
  ctap::CoseAgreementKey keyAgreement;
  Ctap2Result r = Ctap2KeyAgreement(device, protocol, &keyAgreement);
  if (r != Ctap2Result::kOk) return r;
  ctap::HmacSecretInput built;
  ctap::PinUvSharedSecret shared;
  if (!ctap::MakeHmacSecretInput(protocol, keyAgreement, salt, &built, &shared)) {
    OSTREL_REPORT_EVENT("the hmac-secret input could not be made");
    return Ctap2Result::kMalformedAnswer;
  }
  HmacSecretInput input;
  input.platformKey = FromAgreementKey(built.keyAgreement);
  input.saltEnc = built.saltEnc;
  input.saltAuth = built.saltAuth;
  input.protocol = static_cast<uint8_t>(protocol);

  std::array<uint8_t, 32> hash{};
  if (!FreshHash(&hash)) return Ctap2Result::kTransportFailed;
  std::vector<uint8_t> answer;
  r = Ctap2Transact(device, EncodeGetAssertion(rpId, hash, credentialId, true, &input), &answer,
                    wait);
  if (r != Ctap2Result::kOk) return r;
  Assertion parsed;
  r = ParseGetAssertion(answer.data(), answer.size(), &parsed);
  if (r != Ctap2Result::kOk) return r;
  r = VerifyAssertion(parsed, credentialId, publicKey, rpId, hash, true);
  if (r != Ctap2Result::kOk) {
    OSTREL_REPORT_EVENT(Ctap2ResultDescription(r));
    return r;
  }
  const std::vector<uint8_t>& output = parsed.authData.hmacSecretOutput;
  if (output.empty()) return Ctap2Result::kNoHmacSecret;
  if (!ctap::OpenHmacSecretOutput(shared, output.data(), output.size(), secret)) {
    OSTREL_REPORT_EVENT("the hmac-secret output does not open");
    return Ctap2Result::kMalformedAnswer;
  }
  *assertion = std::move(parsed);
  return Ctap2Result::kOk;
}

Ctap2Result Ctap2ProbeCredential(HIDDevice& device, const std::string& rpId,
                                 const std::vector<uint8_t>& credentialId,
                                 const CoseP256Key& publicKey) {
  std::array<uint8_t, 32> hash{};
  if (!FreshHash(&hash)) return Ctap2Result::kTransportFailed;
  std::vector<uint8_t> answer;
  Ctap2Result r =
      Ctap2Transact(device, EncodeGetAssertion(rpId, hash, credentialId, false, nullptr), &answer);
  if (r != Ctap2Result::kOk) return r;
  Assertion parsed;
  r = ParseGetAssertion(answer.data(), answer.size(), &parsed);
  if (r != Ctap2Result::kOk) return r;
  return VerifyAssertion(parsed, credentialId, publicKey, rpId, hash, false);
}
