#include "tools/softu2f/key_crypto.h"

#include "tools/softu2f/openssl_handles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace softu2f {
namespace {

using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Builds an EVP_PKEY from a private scalar; null when the scalar is 0 or
// not below the group order.
Pkey KeyFromScalar(const uint8_t scalar[32]) {
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bignum d(BN_bin2bn(scalar, 32, nullptr));
  if (!group || !d) Die("scalar");
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return nullptr;
  }
  Point q(EC_POINT_new(group.get()));
  if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1) {
    Die("public point");
  }
  uint8_t pub[65];
  if (EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub,
                         sizeof pub, nullptr) != sizeof pub) {
    Die("point encoding");
  }
  ParamBuild build(OSSL_PARAM_BLD_new());
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                      "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub,
                                       sizeof pub) != 1) {
    Die("key parameters");
  }
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    Die("key from scalar");
  }
  return Pkey(raw);
}

}  // namespace

void RandomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) Die("random");
}

Bytes SignSha256(EVP_PKEY* key, const Bytes& message) {
  MdCtx ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    Die("sign init");
  }
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(),
                     message.size()) != 1) {
    Die("sign");
  }
  signature.resize(length);
  return signature;
}

std::array<uint8_t, 65> PublicPoint(EVP_PKEY* key) {
  std::array<uint8_t, 65> point{};
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                      point.size(), &length) != 1 ||
      length != point.size() || point[0] != 0x04) {
    Die("public key export");
  }
  return point;
}

KeyVault::KeyVault() { RandomBytes(secret_, sizeof secret_); }

KeyVault::~KeyVault() { OPENSSL_cleanse(secret_, sizeof secret_); }

void KeyVault::Mac(uint8_t label, const uint8_t* nonce, const uint8_t* application,
                   uint8_t out[32]) const {
  uint8_t input[1 + 32 + 32];
  input[0] = label;
  std::memcpy(input + 1, nonce, 32);
  std::memcpy(input + 33, application, 32);
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret_, sizeof secret_, input, sizeof input, out, &length) ||
      length != 32) {
    Die("hmac");
  }
}

Pkey KeyVault::DeriveKey(const uint8_t* nonce, const uint8_t* application) const {
  uint8_t scalar[32];
  Mac('K', nonce, application, scalar);
  Pkey key = KeyFromScalar(scalar);
  OPENSSL_cleanse(scalar, sizeof scalar);
  return key;
}

Pkey KeyVault::NewKey(const uint8_t* application, Bytes* handle) const {
  // Handle layout: nonce (32) | HMAC(secret, 'H' | nonce | application) (32).
  uint8_t nonce[32];
  for (;;) {
    RandomBytes(nonce, sizeof nonce);
    Pkey key = DeriveKey(nonce, application);
    if (!key) continue;
    handle->assign(nonce, nonce + 32);
    uint8_t tag[32];
    Mac('H', nonce, application, tag);
    handle->insert(handle->end(), tag, tag + 32);
    return key;
  }
}

Pkey KeyVault::OpenHandle(const uint8_t* handle, size_t handleLength,
                          const uint8_t* application) const {
  if (handleLength != 64) return nullptr;
  uint8_t tag[32];
  Mac('H', handle, application, tag);
  if (CRYPTO_memcmp(tag, handle + 32, 32) != 0) return nullptr;
  return DeriveKey(handle, application);
}

Attestation::Attestation() {
  key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key_) Die("attestation key");
  Cert cert(X509_new());
  if (!cert) Die("certificate");
  uint8_t serial[8];
  RandomBytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  Bignum serialBn(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto add = [name](const char* field, const char* value) {
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0) != 1) {
      Die("certificate name");
    }
  };
  add("C", "SE");
  add("O", "Ostrel Test Hardware");
  add("OU", "Authenticator Attestation");
  add("CN", "Ostrel Software U2F Key Attestation");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || !serialBn ||
      !BN_to_ASN1_INTEGER(serialBn.get(), X509_get_serialNumber(cert.get())) ||
      X509_set_issuer_name(cert.get(), name) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) ||
      X509_set_pubkey(cert.get(), key_.get()) != 1) {
    Die("certificate fields");
  }
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& ext : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_subject_key_identifier, "hash"}}) {
    X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &v3, ext.first, ext.second);
    if (!made || X509_add_ext(cert.get(), made, -1) != 1) Die("certificate extension");
    X509_EXTENSION_free(made);
  }
  if (X509_sign(cert.get(), key_.get(), EVP_sha256()) <= 0) Die("certificate signature");
  const int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) Die("certificate encoding");
  certificate_.resize(static_cast<size_t>(length));
  unsigned char* out = certificate_.data();
  i2d_X509(cert.get(), &out);
  // Hosts expect the two-byte DER length form (0x30 0x82), i.e. at least
  // 256 bytes of content; the names above keep it well past that.
  if (certificate_.size() < 260 || certificate_[0] != 0x30 || certificate_[1] != 0x82) {
    Die("certificate too short");
  }
}

}  // namespace softu2f
