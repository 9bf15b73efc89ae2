#include "key/ctap2_commands.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/diagnostics.h"
#include "crypto/der_signature.h"
#include "crypto/p256.h"
#include "crypto/sha256.h"
#include "key/cbor_codec.h"

const char kLogonRelyingPartyId[] = "ostrel:logon";

namespace {

std::vector<uint8_t> Request(uint8_t command, const CborValue* parameters) {
  std::vector<uint8_t> out{command};
  if (parameters != nullptr && !EncodeCbor(*parameters, &out)) out.clear();
  return out;
}

std::array<uint8_t, 32> Sha256Of(const std::string& text) {
  std::array<uint8_t, 32> digest{};
  Sha256Hash(text.data(), static_cast<int32_t>(text.size()), digest.data());
  return digest;
}

// Takes the status byte off a key's answer and decodes the CBOR after it.
// An answer of the status byte alone decodes to an empty map.
Ctap2Result OpenAnswer(const uint8_t* answer, size_t length, CborValue* map) {
  if (answer == nullptr || length == 0) {
    OSTREL_REPORT_EVENT("an empty CTAP2 answer");
    return Ctap2Result::kMalformedAnswer;
  }
  if (answer[0] != kCtap2Ok) {
    OSTREL_REPORT_FAILURE("CTAP2 status", answer[0]);
    return Ctap2ResultFromStatus(answer[0]);
  }
  if (length == 1) {
    *map = CborValue::Map();
    return Ctap2Result::kOk;
  }
  const CborStatus status = DecodeCbor(answer + 1, length - 1, map);
  if (status != CborStatus::kOk) {
    OSTREL_REPORT_EVENT(CborStatusDescription(status));
    return status == CborStatus::kOutOfMemory ? Ctap2Result::kOutOfMemory
                                              : Ctap2Result::kMalformedAnswer;
  }
  if (!map->IsMap()) {
    OSTREL_REPORT_EVENT("a CTAP2 answer that is not a map");
    return Ctap2Result::kMalformedAnswer;
  }
  return Ctap2Result::kOk;
}

Ctap2Result Malformed(const char* why) {
  OSTREL_REPORT_EVENT(why);
  return Ctap2Result::kMalformedAnswer;
}

bool CopyCoordinate(const CborValue* v, std::array<uint8_t, 32>* out) {
  if (v == nullptr || !v->IsBytes() || v->Data().size() != 32) return false;
  std::copy(v->Data().begin(), v->Data().end(), out->begin());
  return true;
}

bool TextList(const CborValue* v, std::vector<std::string>* out) {
  if (v == nullptr) return true;
  if (!v->IsArray()) return false;
  for (const CborValue& item : v->Items()) {
    if (!item.IsText()) return false;
    out->push_back(item.TextValue());
  }
  return true;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

CborValue CoseKeyValue(const CoseP256Key& key, int64_t alg) {
  CborValue map = CborValue::Map();
  map.Put(1, CborValue::Int(2));  // kty EC2
  map.Put(3, CborValue::Int(alg));
  map.Put(-1, CborValue::Int(1));  // crv P-256
  map.Put(-2, CborValue::Bytes(key.x.data(), key.x.size()));
  map.Put(-3, CborValue::Bytes(key.y.data(), key.y.size()));
  return map;
}

bool ParseCoseKey(const CborValue& map, CoseP256Key* key) {
  if (!map.IsMap()) return false;
  const CborValue* kty = map.Find(1);
  const CborValue* crv = map.Find(-1);
  int64_t value = 0;
  if (kty == nullptr || !kty->AsInt(&value) || value != 2) return false;
  if (crv == nullptr || !crv->AsInt(&value) || value != 1) return false;
  CoseP256Key parsed;
  if (!CopyCoordinate(map.Find(-2), &parsed.x) || !CopyCoordinate(map.Find(-3), &parsed.y))
    return false;
  if (const CborValue* alg = map.Find(3); alg != nullptr && !alg->AsInt(&parsed.alg)) return false;
  if (!P256IsValidPoint(BytesToP256Int(parsed.x.data()), BytesToP256Int(parsed.y.data())))
    return false;
  *key = parsed;
  return true;
}

bool Ctap2Info::HasVersion(const char* name) const {
  return std::find(versions.begin(), versions.end(), name) != versions.end();
}

bool Ctap2Info::HasExtension(const char* name) const {
  return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
}

bool Ctap2Info::Option(const char* name, bool* value) const {
  for (const auto& option : options) {
    if (option.first == name) {
      *value = option.second;
      return true;
    }
  }
  return false;
}

bool Ctap2Info::OptionOr(const char* name, bool absent) const {
  bool value = absent;
  return Option(name, &value) ? value : absent;
}

uint8_t Ctap2Info::PreferredPinProtocol() const {
  if (std::find(pinUvAuthProtocols.begin(), pinUvAuthProtocols.end(), 2) != pinUvAuthProtocols.end())
    return 2;
  if (std::find(pinUvAuthProtocols.begin(), pinUvAuthProtocols.end(), 1) != pinUvAuthProtocols.end())
    return 1;
  return 0;
}

std::vector<uint8_t> EncodeGetInfo() { return Request(kCtap2GetInfo, nullptr); }

Ctap2Result ParseGetInfo(const uint8_t* answer, size_t length, Ctap2Info* info) {
  try {
    CborValue map;
    if (Ctap2Result r = OpenAnswer(answer, length, &map); r != Ctap2Result::kOk) return r;
    Ctap2Info parsed;
    if (!TextList(map.Find(1), &parsed.versions) || parsed.versions.empty())
      return Malformed("GetInfo without versions");
    if (!TextList(map.Find(2), &parsed.extensions)) return Malformed("GetInfo extensions");
    const CborValue* aaguid = map.Find(3);
    if (aaguid == nullptr || !aaguid->IsBytes() || aaguid->Data().size() != 16)
      return Malformed("GetInfo without aaguid");
    std::copy(aaguid->Data().begin(), aaguid->Data().end(), parsed.aaguid.begin());
    if (const CborValue* options = map.Find(4)) {
      if (!options->IsMap()) return Malformed("GetInfo options");
      for (size_t i = 0; i < options->MapSize(); ++i) {
        if (!options->MapKey(i).IsText() || !options->MapValue(i).IsBool())
          return Malformed("GetInfo options");
        parsed.options.emplace_back(options->MapKey(i).TextValue(), options->MapValue(i).IsTrue());
      }
    }
    if (const CborValue* size = map.Find(5)) {
      if (!size->IsUnsigned()) return Malformed("GetInfo maxMsgSize");
      parsed.maxMsgSize = size->Number();
    }
    if (const CborValue* protocols = map.Find(6)) {
      if (!protocols->IsArray()) return Malformed("GetInfo pinUvAuthProtocols");
      for (const CborValue& p : protocols->Items()) {
        if (!p.IsUnsigned()) return Malformed("GetInfo pinUvAuthProtocols");
        parsed.pinUvAuthProtocols.push_back(p.Number());
      }
    }
    *info = std::move(parsed);
    return Ctap2Result::kOk;
  } catch (const std::bad_alloc&) {
    return Ctap2Result::kOutOfMemory;
  }
}

std::vector<uint8_t> EncodeMakeCredential(const std::array<uint8_t, 32>& clientDataHash,
                                          const std::string& rpId,
                                          const std::vector<uint8_t>& userId,
                                          const std::string& userName, const PinUvAuth* auth) {
  CborValue rp = CborValue::Map();
  rp.Put("id", CborValue::Text(rpId));
  CborValue user = CborValue::Map();
  user.Put("id", CborValue::Bytes(userId));
  if (!userName.empty()) user.Put("name", CborValue::Text(userName));
  CborValue es256 = CborValue::Map();
  es256.Put("alg", CborValue::Int(kCoseAlgEs256));
  es256.Put("type", CborValue::Text("public-key"));
  CborValue algorithms = CborValue::Array();
  algorithms.Append(std::move(es256));
  CborValue extensions = CborValue::Map();
  extensions.Put("hmac-secret", CborValue::Bool(true));
  CborValue options = CborValue::Map();
  options.Put("rk", CborValue::Bool(false));

  CborValue parameters = CborValue::Map();
  parameters.Put(1, CborValue::Bytes(clientDataHash.data(), clientDataHash.size()));
  parameters.Put(2, std::move(rp));
  parameters.Put(3, std::move(user));
  parameters.Put(4, std::move(algorithms));
  parameters.Put(6, std::move(extensions));
  parameters.Put(7, std::move(options));
  if (auth != nullptr) {
    parameters.Put(8, CborValue::Bytes(auth->param));
    parameters.Put(9, CborValue::Unsigned(auth->protocol));
  }
  return Request(kCtap2MakeCredential, &parameters);
}

bool ParseAuthenticatorData(const uint8_t* data, size_t length, AuthenticatorData* out) {
  constexpr size_t kFixed = 32 + 1 + 4;
  if (data == nullptr || length < kFixed) return false;
  AuthenticatorData parsed;
  std::memcpy(parsed.rpIdHash.data(), data, 32);
  parsed.flags = data[32];
  parsed.signCount = ReadBigEndian32(data + 33);
  size_t position = kFixed;
  if (parsed.flags & kFlagAttestedData) {
    if (length - position < 16 + 2) return false;
    std::memcpy(parsed.aaguid.data(), data + position, 16);
    position += 16;
    const size_t idLength = (static_cast<size_t>(data[position]) << 8) | data[position + 1];
    position += 2;
    if (idLength == 0 || length - position < idLength) return false;
    parsed.credentialId.assign(data + position, data + position + idLength);
    position += idLength;
    CborValue key;
    size_t consumed = 0;
    if (DecodeCborPrefix(data + position, length - position, &key, &consumed) != CborStatus::kOk ||
        !ParseCoseKey(key, &parsed.publicKey))
      return false;
    position += consumed;
    parsed.hasCredential = true;
  }
  if (parsed.flags & kFlagExtensionData) {
    CborValue extensions;
    if (DecodeCbor(data + position, length - position, &extensions) != CborStatus::kOk ||
        !extensions.IsMap())
      return false;
    position = length;
    if (const CborValue* hmac = extensions.Find("hmac-secret")) {
      parsed.hasHmacSecret = true;
      if (hmac->IsBool()) {
        parsed.hmacSecretFlag = hmac->IsTrue();
      } else if (hmac->IsBytes()) {
        parsed.hmacSecretOutput = hmac->Data();
      } else {
        return false;
      }
    }
    if (const CborValue* protect = extensions.Find("credProtect")) {
      if (!protect->IsUnsigned()) return false;
      parsed.credProtect = protect->Number();
    }
  }
  if (position != length) return false;
  *out = std::move(parsed);
  return true;
}

Ctap2Result ParseMakeCredential(const uint8_t* answer, size_t length, const std::string& rpId,
                                MadeCredential* out) {
  try {
    CborValue map;
    if (Ctap2Result r = OpenAnswer(answer, length, &map); r != Ctap2Result::kOk) return r;
    const CborValue* format = map.Find(1);
    const CborValue* authData = map.Find(2);
    if (format == nullptr || !format->IsText() || authData == nullptr || !authData->IsBytes())
      return Malformed("MakeCredential answer without fmt or authData");
    MadeCredential made;
    made.format = format->TextValue();
    if (!ParseAuthenticatorData(authData->Data().data(), authData->Data().size(), &made.authData) ||
        !made.authData.hasCredential)
      return Malformed("MakeCredential authenticator data");
    if (made.authData.rpIdHash != Sha256Of(rpId)) return Ctap2Result::kWrongRelyingParty;
    if ((made.authData.flags & kFlagUserPresent) == 0) return Ctap2Result::kNoUserPresence;
    if (made.authData.publicKey.alg != kCoseAlgEs256) return Ctap2Result::kWrongAlgorithm;
    if (made.authData.credProtect > 2) return Ctap2Result::kCredProtectTooHigh;
    if (!made.authData.hmacSecretFlag) return Ctap2Result::kNoHmacSecret;
    *out = std::move(made);
    return Ctap2Result::kOk;
  } catch (const std::bad_alloc&) {
    return Ctap2Result::kOutOfMemory;
  }
}

std::vector<uint8_t> EncodeGetAssertion(const std::string& rpId,
                                        const std::array<uint8_t, 32>& clientDataHash,
                                        const std::vector<uint8_t>& credentialId,
                                        bool userPresence, const HmacSecretInput* hmacSecret) {
  CborValue descriptor = CborValue::Map();
  descriptor.Put("id", CborValue::Bytes(credentialId));
  descriptor.Put("type", CborValue::Text("public-key"));
  CborValue allowList = CborValue::Array();
  allowList.Append(std::move(descriptor));

  CborValue parameters = CborValue::Map();
  parameters.Put(1, CborValue::Text(rpId));
  parameters.Put(2, CborValue::Bytes(clientDataHash.data(), clientDataHash.size()));
  parameters.Put(3, std::move(allowList));
  if (userPresence && hmacSecret != nullptr) {
    CborValue input = CborValue::Map();
    input.Put(1, CoseKeyValue(hmacSecret->platformKey, kCoseAlgEcdhEsHkdf256));
    input.Put(2, CborValue::Bytes(hmacSecret->saltEnc));
    input.Put(3, CborValue::Bytes(hmacSecret->saltAuth));
    if (hmacSecret->protocol != 1) input.Put(4, CborValue::Unsigned(hmacSecret->protocol));
    CborValue extensions = CborValue::Map();
    extensions.Put("hmac-secret", std::move(input));
    parameters.Put(4, std::move(extensions));
  }
  if (!userPresence) {
    CborValue options = CborValue::Map();
    options.Put("up", CborValue::Bool(false));
    parameters.Put(5, std::move(options));
  }
  return Request(kCtap2GetAssertion, &parameters);
}

Ctap2Result ParseGetAssertion(const uint8_t* answer, size_t length, Assertion* out) {
  try {
    CborValue map;
    if (Ctap2Result r = OpenAnswer(answer, length, &map); r != Ctap2Result::kOk) return r;
    Assertion parsed;
    if (const CborValue* credential = map.Find(1)) {
      const CborValue* id = credential->Find("id");
      if (id == nullptr || !id->IsBytes() || id->Data().empty())
        return Malformed("GetAssertion credential");
      parsed.credentialId = id->Data();
    }
    const CborValue* authData = map.Find(2);
    const CborValue* signature = map.Find(3);
    if (authData == nullptr || !authData->IsBytes() || signature == nullptr || !signature->IsBytes())
      return Malformed("GetAssertion answer without authData or signature");
    parsed.authDataBytes = authData->Data();
    parsed.signature = signature->Data();
    if (!ParseAuthenticatorData(parsed.authDataBytes.data(), parsed.authDataBytes.size(),
                                &parsed.authData) ||
        parsed.authData.hmacSecretFlag)
      return Malformed("GetAssertion authenticator data");
    *out = std::move(parsed);
    return Ctap2Result::kOk;
  } catch (const std::bad_alloc&) {
    return Ctap2Result::kOutOfMemory;
  }
}

Ctap2Result VerifyAssertion(const Assertion& assertion, const std::vector<uint8_t>& credentialId,
                            const CoseP256Key& publicKey, const std::string& rpId,
                            const std::array<uint8_t, 32>& clientDataHash, bool userPresence) {
  if (!assertion.credentialId.empty() && assertion.credentialId != credentialId)
    return Ctap2Result::kWrongCredential;
  if (assertion.authData.rpIdHash != Sha256Of(rpId)) return Ctap2Result::kWrongRelyingParty;
  if (userPresence && (assertion.authData.flags & kFlagUserPresent) == 0)
    return Ctap2Result::kNoUserPresence;
  if (assertion.authData.flags & kFlagUserVerified) return Ctap2Result::kUserVerified;
  if (assertion.signature.size() > 80) return Ctap2Result::kBadSignature;

  Sha256 context;
  Sha256Init(&context);
  Sha256Update(&context, assertion.authDataBytes.data(),
               static_cast<int32_t>(assertion.authDataBytes.size()));
  Sha256Update(&context, clientDataHash.data(), static_cast<int32_t>(clientDataHash.size()));
  const uint8_t* digest = Sha256Final(&context);
  P256Int r, s;
  if (!DecodeDerSignature(assertion.signature.data(), static_cast<int32_t>(assertion.signature.size()),
                          &r, &s))
    return Ctap2Result::kBadSignature;
  const P256Int x = BytesToP256Int(publicKey.x.data());
  const P256Int y = BytesToP256Int(publicKey.y.data());
  if (!P256IsValidPoint(x, y) || !P256EcdsaVerify(x, y, BytesToP256Int(digest), r, s))
    return Ctap2Result::kBadSignature;
  return Ctap2Result::kOk;
}

namespace {

CborValue ClientPinRequest(uint8_t protocol, uint8_t subCommand) {
  CborValue parameters = CborValue::Map();
  parameters.Put(1, CborValue::Unsigned(protocol));
  parameters.Put(2, CborValue::Unsigned(subCommand));
  return parameters;
}

}  // namespace

std::vector<uint8_t> EncodeClientPinGetRetries(uint8_t protocol) {
  const CborValue parameters = ClientPinRequest(protocol, kPinGetRetries);
  return Request(kCtap2ClientPin, &parameters);
}

std::vector<uint8_t> EncodeClientPinGetKeyAgreement(uint8_t protocol) {
  const CborValue parameters = ClientPinRequest(protocol, kPinGetKeyAgreement);
  return Request(kCtap2ClientPin, &parameters);
}

std::vector<uint8_t> EncodeClientPinGetToken(uint8_t protocol, const CoseP256Key& platformKey,
                                             const std::vector<uint8_t>& pinHashEnc,
                                             uint8_t permissions, const std::string& rpId) {
  CborValue parameters = ClientPinRequest(
      protocol, permissions == 0 ? kPinGetPinToken : kPinGetPinUvAuthTokenUsingPinWithPermissions);
  parameters.Put(3, CoseKeyValue(platformKey, kCoseAlgEcdhEsHkdf256));
  parameters.Put(6, CborValue::Bytes(pinHashEnc));
  if (permissions != 0) {
    parameters.Put(9, CborValue::Unsigned(permissions));
    parameters.Put(10, CborValue::Text(rpId));
  }
  return Request(kCtap2ClientPin, &parameters);
}

Ctap2Result ParseClientPin(const uint8_t* answer, size_t length, ClientPinAnswer* out) {
  try {
    CborValue map;
    if (Ctap2Result r = OpenAnswer(answer, length, &map); r != Ctap2Result::kOk) return r;
    ClientPinAnswer parsed;
    if (const CborValue* key = map.Find(1)) {
      if (!ParseCoseKey(*key, &parsed.keyAgreement)) return Malformed("ClientPIN key agreement");
      parsed.hasKeyAgreement = true;
    }
    if (const CborValue* token = map.Find(2)) {
      if (!token->IsBytes() || token->Data().empty()) return Malformed("ClientPIN token");
      parsed.pinTokenEnc = token->Data();
    }
    if (const CborValue* retries = map.Find(3)) {
      if (!retries->IsUnsigned()) return Malformed("ClientPIN retries");
      parsed.retries = retries->Number();
      parsed.hasRetries = true;
    }
    *out = std::move(parsed);
    return Ctap2Result::kOk;
  } catch (const std::bad_alloc&) {
    return Ctap2Result::kOutOfMemory;
  }
}
