#include "tools/softu2f/ctap2_applet.h"

#include <cstring>

#include <openssl/crypto.h>

#include "key/cbor_codec.h"

namespace softu2f {
namespace {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kErrInvalidCommand = 0x01;
constexpr uint8_t kErrInvalidParameter = 0x02;
constexpr uint8_t kErrInvalidCbor = 0x12;
constexpr uint8_t kErrMissingParameter = 0x14;
constexpr uint8_t kErrUnsupportedAlgorithm = 0x26;
constexpr uint8_t kErrUnsupportedOption = 0x2B;
constexpr uint8_t kErrNoCredentials = 0x2E;
constexpr uint8_t kErrPinInvalid = 0x31;
constexpr uint8_t kErrPinBlocked = 0x32;
constexpr uint8_t kErrPinAuthInvalid = 0x33;
constexpr uint8_t kErrPinNotSet = 0x35;
constexpr uint8_t kErrPuatRequired = 0x36;

constexpr uint8_t kPermissionMakeCredential = 0x01;
constexpr uint8_t kPermissionGetAssertion = 0x02;

Bytes Status(uint8_t status) { return Bytes{status}; }

Bytes Answer(const CborValue& map) {
  Bytes out{kOk};
  EncodeCbor(map, &out);
  return out;
}

void PutBigEndian32(Bytes* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

CborValue CoseKey(const std::array<uint8_t, 65>& point, int64_t alg) {
  CborValue key = CborValue::Map();
  key.Put(1, CborValue::Int(2));
  key.Put(3, CborValue::Int(alg));
  key.Put(-1, CborValue::Int(1));
  key.Put(-2, CborValue::Bytes(point.data() + 1, 32));
  key.Put(-3, CborValue::Bytes(point.data() + 33, 32));
  return key;
}

// The host's COSE key: x and y of 32 bytes.
bool HostKey(const CborValue* key, const uint8_t** x, const uint8_t** y) {
  if (key == nullptr) return false;
  const CborValue* cx = key->Find(-2);
  const CborValue* cy = key->Find(-3);
  if (cx == nullptr || cy == nullptr || !cx->IsBytes() || !cy->IsBytes() ||
      cx->Data().size() != 32 || cy->Data().size() != 32)
    return false;
  *x = cx->Data().data();
  *y = cy->Data().data();
  return true;
}

int ProtocolOf(const CborValue* value) {
  int64_t p = 0;
  if (value == nullptr || !value->AsInt(&p) || (p != 1 && p != 2)) return 0;
  return static_cast<int>(p);
}

bool OptionSet(const CborValue& params, int key, const char* name, bool absent) {
  const CborValue* options = params.Find(key);
  if (options == nullptr) return absent;
  const CborValue* v = options->Find(std::string(name));
  return v == nullptr ? absent : v->IsTrue();
}

}  // namespace

Ctap2Applet::Ctap2Applet() {
  RandomBytes(credSecret_, sizeof credSecret_);
  RandomBytes(aaguid_, sizeof aaguid_);
  pinToken_.resize(32);
  RandomBytes(pinToken_.data(), pinToken_.size());
}

std::optional<Bytes> Ctap2Applet::Process(const Bytes& request, bool* touched) {
  if (request.empty()) return Status(kErrInvalidCommand);
  CborValue params = CborValue::Map();
  if (request.size() > 1) {
    if (DecodeCbor(request.data() + 1, request.size() - 1, &params) != CborStatus::kOk ||
        !params.IsMap())
      return Status(kErrInvalidCbor);
  }
  switch (request[0]) {
    case 0x04: return GetInfo();
    case 0x01: return MakeCredential(params, touched);
    case 0x02: return GetAssertion(params, touched);
    case 0x06: return ClientPin(params);
    default: return Status(kErrInvalidCommand);
  }
}

Bytes Ctap2Applet::GetInfo() const {
  CborValue versions = CborValue::Array();
  if (settings_.u2f) versions.Append(CborValue::Text("U2F_V2"));
  versions.Append(CborValue::Text("FIDO_2_0")).Append(CborValue::Text("FIDO_2_1"));
  CborValue extensions = CborValue::Array();
  extensions.Append(CborValue::Text("credProtect"));
  if (settings_.hmacSecret) extensions.Append(CborValue::Text("hmac-secret"));
  CborValue options = CborValue::Map();
  options.Put("rk", CborValue::Bool(false));
  options.Put("up", CborValue::Bool(true));
  options.Put("plat", CborValue::Bool(false));
  options.Put("clientPin", CborValue::Bool(!settings_.pin.empty()));
  options.Put("pinUvAuthToken", CborValue::Bool(true));
  options.Put("makeCredUvNotRqd", CborValue::Bool(settings_.makeCredUvNotRqd));
  if (settings_.alwaysUv) options.Put("alwaysUv", CborValue::Bool(true));
  CborValue protocols = CborValue::Array();
  protocols.Append(CborValue::Unsigned(2)).Append(CborValue::Unsigned(1));

  CborValue info = CborValue::Map();
  info.Put(1, std::move(versions));
  info.Put(2, std::move(extensions));
  info.Put(3, CborValue::Bytes(aaguid_, sizeof aaguid_));
  info.Put(4, std::move(options));
  info.Put(5, CborValue::Unsigned(1200));
  info.Put(6, std::move(protocols));
  return Answer(info);
}

uint8_t Ctap2Applet::CheckPinUvAuth(const CborValue& params, int paramKey, int protocolKey,
                                    const Bytes& clientDataHash, uint8_t permission,
                                    const std::string& rpId) {
  const CborValue* param = params.Find(paramKey);
  const int protocol = ProtocolOf(params.Find(protocolKey));
  if (param == nullptr || !param->IsBytes()) return kErrMissingParameter;
  if (protocol == 0) return kErrInvalidParameter;
  if (settings_.pin.empty()) return kErrPinNotSet;
  const Bytes expected = PinAuthenticateWithKey(protocol, pinToken_, clientDataHash);
  if (param->Data() != expected) return kErrPinAuthInvalid;
  if (tokenFromPermissions_ &&
      ((tokenPermissions_ & permission) == 0 || (!tokenRpId_.empty() && tokenRpId_ != rpId)))
    return kErrPinAuthInvalid;
  return kOk;
}

Bytes Ctap2Applet::CredRandom(const Bytes& credentialId, bool withUv) const {
  Bytes message{static_cast<uint8_t>(withUv ? 'U' : 'P')};
  message.insert(message.end(), credentialId.begin(), credentialId.end());
  return HmacSha256(Bytes(credSecret_, credSecret_ + sizeof credSecret_), message);
}

std::optional<Bytes> Ctap2Applet::MakeCredential(const CborValue& params, bool* touched) {
  const CborValue* hash = params.Find(1);
  const CborValue* rp = params.Find(2);
  const CborValue* user = params.Find(3);
  const CborValue* algorithms = params.Find(4);
  if (hash == nullptr || !hash->IsBytes() || rp == nullptr || user == nullptr ||
      algorithms == nullptr || !algorithms->IsArray())
    return Status(kErrMissingParameter);
  const CborValue* rpId = rp->Find(std::string("id"));
  if (rpId == nullptr || !rpId->IsText()) return Status(kErrMissingParameter);
  bool es256 = false;
  for (const CborValue& a : algorithms->Items()) {
    const CborValue* alg = a.Find(std::string("alg"));
    int64_t value = 0;
    if (alg != nullptr && alg->AsInt(&value) && value == -7) es256 = true;
  }
  if (!es256) return Status(kErrUnsupportedAlgorithm);
  if (OptionSet(params, 7, "rk", false) || OptionSet(params, 7, "uv", false))
    return Status(kErrUnsupportedOption);

  bool verified = false;
  if (params.Find(8) != nullptr) {
    const uint8_t status = CheckPinUvAuth(params, 8, 9, hash->Data(), kPermissionMakeCredential,
                                          rpId->TextValue());
    if (status != kOk) return Status(status);
    verified = true;
  } else if (settings_.alwaysUv || (!settings_.pin.empty() && !settings_.makeCredUvNotRqd)) {
    return Status(kErrPuatRequired);
  }
  if (!*touched) return std::nullopt;
  *touched = false;

  const Bytes rpIdHash = Sha256(rpId->Data());
  Bytes credentialId;
  Pkey key = vault_.NewKey(rpIdHash.data(), &credentialId);
  const bool wantsHmac = [&] {
    const CborValue* ext = params.Find(6);
    const CborValue* h = ext ? ext->Find(std::string("hmac-secret")) : nullptr;
    return h != nullptr && h->IsTrue();
  }();
  CborValue extensions = CborValue::Map();
  if (wantsHmac && settings_.hmacSecret) extensions.Put("hmac-secret", CborValue::Bool(true));
  if (settings_.credProtect != 0) {
    extensions.Put("credProtect", CborValue::Unsigned(settings_.credProtect));
    if (settings_.credProtect == 3) protectedCredentials_.insert(credentialId);
  }

  Bytes authData(rpIdHash);
  uint8_t flags = 0x01 | 0x40;
  if (verified) flags |= 0x04;
  if (extensions.MapSize() > 0) flags |= 0x80;
  authData.push_back(flags);
  PutBigEndian32(&authData, ++counter_);
  lastCounter_ = counter_;
  authData.insert(authData.end(), aaguid_, aaguid_ + sizeof aaguid_);
  authData.push_back(static_cast<uint8_t>(credentialId.size() >> 8));
  authData.push_back(static_cast<uint8_t>(credentialId.size()));
  authData.insert(authData.end(), credentialId.begin(), credentialId.end());
  EncodeCbor(CoseKey(PublicPoint(key.get()), -7), &authData);
  if (extensions.MapSize() > 0) EncodeCbor(extensions, &authData);

  Bytes signed_(authData);
  signed_.insert(signed_.end(), hash->Data().begin(), hash->Data().end());
  CborValue statement = CborValue::Map();
  statement.Put("alg", CborValue::Int(-7));
  statement.Put("sig", CborValue::Bytes(SignSha256(key.get(), signed_)));
  CborValue answer = CborValue::Map();
  answer.Put(1, CborValue::Text("packed"));
  answer.Put(2, CborValue::Bytes(authData));
  answer.Put(3, std::move(statement));
  return Answer(answer);
}

std::optional<Bytes> Ctap2Applet::GetAssertion(const CborValue& params, bool* touched) {
  const CborValue* rpId = params.Find(1);
  const CborValue* hash = params.Find(2);
  const CborValue* allowList = params.Find(3);
  if (rpId == nullptr || !rpId->IsText() || hash == nullptr || !hash->IsBytes())
    return Status(kErrMissingParameter);
  if (OptionSet(params, 5, "uv", false) || OptionSet(params, 5, "rk", false))
    return Status(kErrUnsupportedOption);
  const bool presence = OptionSet(params, 5, "up", true);

  bool verified = false;
  if (params.Find(6) != nullptr) {
    const uint8_t status = CheckPinUvAuth(params, 6, 7, hash->Data(), kPermissionGetAssertion,
                                          rpId->TextValue());
    if (status != kOk) return Status(status);
    verified = true;
  } else if (settings_.alwaysUv) {
    return Status(kErrPuatRequired);
  }

  const Bytes rpIdHash = Sha256(rpId->Data());
  Bytes credentialId;
  Pkey key;
  if (allowList != nullptr && allowList->IsArray()) {
    for (const CborValue& descriptor : allowList->Items()) {
      const CborValue* id = descriptor.Find(std::string("id"));
      if (id == nullptr || !id->IsBytes()) continue;
      if (protectedCredentials_.count(id->Data()) && !verified) continue;
      key = vault_.OpenHandle(id->Data().data(), id->Data().size(), rpIdHash.data());
      if (key) {
        credentialId = id->Data();
        break;
      }
    }
  }
  if (!key) return Status(kErrNoCredentials);

  // hmac-secret: the shared secret with the host, the salts decrypted.
  CborValue extensions = CborValue::Map();
  const CborValue* ext = params.Find(4);
  const CborValue* hmac = ext ? ext->Find(std::string("hmac-secret")) : nullptr;
  std::optional<SharedSecret> shared;
  Bytes salts;
  if (hmac != nullptr && settings_.hmacSecret) {
    const uint8_t* x = nullptr;
    const uint8_t* y = nullptr;
    const CborValue* saltEnc = hmac->Find(2);
    const CborValue* saltAuth = hmac->Find(3);
    const int protocol = hmac->Find(4) == nullptr ? 1 : ProtocolOf(hmac->Find(4));
    if (!HostKey(hmac->Find(1), &x, &y) || saltEnc == nullptr || !saltEnc->IsBytes() ||
        saltAuth == nullptr || !saltAuth->IsBytes() || protocol == 0)
      return Status(kErrMissingParameter);
    shared = agreement_.Agree(protocol, x, y);
    if (!shared) return Status(kErrInvalidParameter);
    if (PinAuthenticate(*shared, saltEnc->Data()) != saltAuth->Data())
      return Status(kErrPinAuthInvalid);
    std::optional<Bytes> plain = PinDecrypt(*shared, saltEnc->Data());
    if (!plain || (plain->size() != 32 && plain->size() != 64)) return Status(kErrInvalidParameter);
    salts = std::move(*plain);
  }

  if (presence) {
    if (!*touched) return std::nullopt;
    *touched = false;
  }

  if (shared) {
    const Bytes credRandom = CredRandom(credentialId, verified);
    Bytes output;
    for (size_t at = 0; at < salts.size(); at += 32) {
      const Bytes one = HmacSha256(credRandom, Bytes(salts.begin() + at, salts.begin() + at + 32));
      output.insert(output.end(), one.begin(), one.end());
    }
    if (settings_.wrongHmac) output[0] ^= 0x01;
    extensions.Put("hmac-secret", CborValue::Bytes(PinEncrypt(*shared, output)));
    OPENSSL_cleanse(output.data(), output.size());
    OPENSSL_cleanse(salts.data(), salts.size());
  }

  Bytes authData(rpIdHash);
  uint8_t flags = presence ? 0x01 : 0x00;
  if (verified) flags |= 0x04;
  if (extensions.MapSize() > 0) flags |= 0x80;
  authData.push_back(flags);
  if (replayCounter_) {
    replayCounter_ = false;
  } else {
    lastCounter_ = ++counter_;
  }
  PutBigEndian32(&authData, lastCounter_);
  if (extensions.MapSize() > 0) EncodeCbor(extensions, &authData);

  Bytes signed_(authData);
  signed_.insert(signed_.end(), hash->Data().begin(), hash->Data().end());
  CborValue credential = CborValue::Map();
  credential.Put("id", CborValue::Bytes(credentialId));
  credential.Put("type", CborValue::Text("public-key"));
  CborValue answer = CborValue::Map();
  answer.Put(1, std::move(credential));
  answer.Put(2, CborValue::Bytes(authData));
  answer.Put(3, CborValue::Bytes(SignSha256(key.get(), signed_)));
  return Answer(answer);
}

Bytes Ctap2Applet::ClientPin(const CborValue& params) {
  const int protocol = ProtocolOf(params.Find(1));
  const CborValue* sub = params.Find(2);
  if (sub == nullptr || !sub->IsUnsigned()) return Status(kErrMissingParameter);
  if (protocol == 0) return Status(kErrInvalidParameter);
  CborValue answer = CborValue::Map();
  switch (sub->Number()) {
    case 0x01:  // getPINRetries
      answer.Put(3, CborValue::Unsigned(pinRetries_));
      return Answer(answer);
    case 0x02:  // getKeyAgreement
      answer.Put(1, CoseKey(agreement_.Point(), -25));
      return Answer(answer);
    case 0x05:  // getPinToken
    case 0x09: {  // getPinUvAuthTokenUsingPinWithPermissions
      const bool withPermissions = sub->Number() == 0x09;
      if (settings_.pin.empty()) return Status(kErrPinNotSet);
      if (pinRetries_ == 0) return Status(kErrPinBlocked);
      const uint8_t* x = nullptr;
      const uint8_t* y = nullptr;
      const CborValue* pinHashEnc = params.Find(6);
      if (!HostKey(params.Find(3), &x, &y) || pinHashEnc == nullptr || !pinHashEnc->IsBytes())
        return Status(kErrMissingParameter);
      const CborValue* permissions = params.Find(9);
      const CborValue* rpId = params.Find(10);
      if (withPermissions && (permissions == nullptr || !permissions->IsUnsigned() ||
                              permissions->Number() == 0))
        return Status(kErrMissingParameter);
      std::optional<SharedSecret> shared = agreement_.Agree(protocol, x, y);
      if (!shared) return Status(kErrInvalidParameter);
      std::optional<Bytes> pinHash = PinDecrypt(*shared, pinHashEnc->Data());
      const Bytes expected = Sha256(Bytes(settings_.pin.begin(), settings_.pin.end()));
      --pinRetries_;
      if (!pinHash || pinHash->size() != 16 ||
          !std::equal(pinHash->begin(), pinHash->end(), expected.begin())) {
        agreement_.Regenerate();
        return Status(pinRetries_ == 0 ? kErrPinBlocked : kErrPinInvalid);
      }
      pinRetries_ = 8;
      RandomBytes(pinToken_.data(), pinToken_.size());
      tokenFromPermissions_ = withPermissions;
      tokenPermissions_ = withPermissions ? static_cast<uint8_t>(permissions->Number()) : 0;
      tokenRpId_ = withPermissions && rpId != nullptr && rpId->IsText() ? rpId->TextValue() : "";
      answer.Put(2, CborValue::Bytes(PinEncrypt(*shared, pinToken_)));
      return Answer(answer);
    }
    default:
      return Status(kErrInvalidParameter);
  }
}

}  // namespace softu2f
