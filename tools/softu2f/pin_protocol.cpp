#include "tools/softu2f/pin_protocol.h"

#include "tools/softu2f/openssl_handles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

namespace softu2f {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

Pkey PublicKey(const uint8_t x[32], const uint8_t y[32]) {
  uint8_t point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, x, 32);
  std::memcpy(point + 33, y, 32);
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
    Die("peer parameters");
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) Die("peer key");
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  Pkey key(raw);
  // fromdata does not insist on the point being on the curve; the check does.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

Bytes Hkdf(const Bytes& ikm, const char* info) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  const uint8_t salt[32] = {};
  Bytes out(32);
  size_t length = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, sizeof salt) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const uint8_t*>(info),
                                  static_cast<int>(std::strlen(info))) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size())
    Die("hkdf");
  return out;
}

Bytes Cbc(bool encrypt, const Bytes& key, const uint8_t iv[16], const uint8_t* in, size_t length) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(length + 16);
  int n = 0, tail = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
    Die("aes-cbc");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

SharedSecret::~SharedSecret() {
  if (!hmacKey.empty()) OPENSSL_cleanse(hmacKey.data(), hmacKey.size());
  if (!aesKey.empty()) OPENSSL_cleanse(aesKey.data(), aesKey.size());
}

void KeyAgreement::Regenerate() {
  key_.reset(EVP_EC_gen("prime256v1"));
  if (!key_) Die("key agreement key");
  point_ = PublicPoint(key_.get());
}

std::optional<SharedSecret> KeyAgreement::Agree(int protocol, const uint8_t x[32],
                                                const uint8_t y[32]) const {
  Pkey peer = PublicKey(x, y);
  if (!peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  Bytes z(32);
  size_t length = z.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), z.data(), &length) != 1 || length != 32)
    return std::nullopt;
  SharedSecret secret;
  secret.protocol = protocol;
  if (protocol == 1) {
    secret.hmacKey = Sha256(z);
    secret.aesKey = secret.hmacKey;
  } else {
    secret.hmacKey = Hkdf(z, "CTAP2 HMAC key");
    secret.aesKey = Hkdf(z, "CTAP2 AES key");
  }
  OPENSSL_cleanse(z.data(), z.size());
  return secret;
}

Bytes PinEncrypt(const SharedSecret& secret, const Bytes& plaintext) {
  uint8_t iv[16] = {};
  if (secret.protocol == 1) return Cbc(true, secret.aesKey, iv, plaintext.data(), plaintext.size());
  RandomBytes(iv, sizeof iv);
  Bytes out(iv, iv + 16);
  const Bytes body = Cbc(true, secret.aesKey, iv, plaintext.data(), plaintext.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Bytes> PinDecrypt(const SharedSecret& secret, const Bytes& ciphertext) {
  uint8_t iv[16] = {};
  if (secret.protocol == 1) {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
    return Cbc(false, secret.aesKey, iv, ciphertext.data(), ciphertext.size());
  }
  if (ciphertext.size() < 32 || ciphertext.size() % 16 != 0) return std::nullopt;
  std::memcpy(iv, ciphertext.data(), 16);
  return Cbc(false, secret.aesKey, iv, ciphertext.data() + 16, ciphertext.size() - 16);
}

Bytes HmacSha256(const Bytes& key, const Bytes& message) {
  Bytes out(32);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           out.data(), &length) == nullptr ||
      length != 32)
    Die("hmac");
  return out;
}

Bytes PinAuthenticateWithKey(int protocol, const Bytes& key, const Bytes& message) {
  Bytes mac = HmacSha256(key, message);
  if (protocol == 1) mac.resize(16);
  return mac;
}

Bytes PinAuthenticate(const SharedSecret& secret, const Bytes& message) {
  return PinAuthenticateWithKey(secret.protocol, secret.hmacKey, message);
}

Bytes Sha256(const Bytes& message) {
  Bytes out(32);
  SHA256(message.data(), message.size(), out.data());
  return out;
}

}  // namespace softu2f
