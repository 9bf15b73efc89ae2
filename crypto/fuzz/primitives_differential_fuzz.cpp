// Compares the key agreement, HMAC, HKDF and the AES wrappers with OpenSSL's
// libcrypto on fuzzer-chosen inputs. Byte 0 picks the primitive (mod 5), the
// rest is its input; missing bytes read as zero.
//   0 ECDH:    byte 1 bit 0: the peer is m*G for the scalar m in bytes 34..65
//              (else (x, y) = bytes 34..97 as given); bytes 2..33 the scalar d.
//   1 HMAC:    byte 1 key length, then the key, then the message.
//   2 HKDF:    bytes 1, 2 salt and info length, bytes 3..4 output length,
//              then salt, info and the input key.
//   3 AES-CBC: key (32), IV (16), then whole blocks of data.
//   4 AES-GCM: key (32), nonce (12), byte for the associated data's length,
//              that data, then the plaintext; byte 1 also picks a byte of
//              the sealed message to change.
// Every result must agree, refusals included.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>

#include "crypto/aes256.h"
#include "crypto/hmac_sha256.h"
#include "crypto/p256_ecdh.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// memcmp that takes empty (possibly null) buffers.
bool Same(const uint8_t* a, const uint8_t* b, size_t length) {
  return length == 0 || std::memcmp(a, b, length) == 0;
}

// The fuzzer's input, read with zeros past its end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte(size_t at) const { return at < size_ ? data_[at] : 0; }
  void Copy(size_t at, uint8_t* out, size_t length) const {
    for (size_t i = 0; i < length; ++i) out[i] = Byte(at + i);
  }
  std::vector<uint8_t> Slice(size_t at, size_t length) const {
    std::vector<uint8_t> out(length);
    Copy(at, out.data(), length);
    return out;
  }
  std::vector<uint8_t> Rest(size_t at) const {
    return at < size_ ? std::vector<uint8_t>(data_ + at, data_ + size_) : std::vector<uint8_t>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Curve {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
};

Curve& Shared() {
  static Curve curve;
  return curve;
}

void Ecdh(const Reader& in) {
  Curve& curve = Shared();
  uint8_t d[32];
  in.Copy(2, d, 32);
  P256PublicKey peer;
  BIGNUM* bd = BN_bin2bn(d, 32, nullptr);
  EC_POINT* q = EC_POINT_new(curve.group);
  bool theirsValidPeer;
  if (in.Byte(1) & 1) {
    uint8_t m[32];
    in.Copy(34, m, 32);
    BIGNUM* bm = BN_bin2bn(m, 32, nullptr);
    EC_POINT_mul(curve.group, q, bm, nullptr, nullptr, curve.ctx);
    BN_free(bm);
    theirsValidPeer = EC_POINT_is_at_infinity(curve.group, q) == 0;
    if (theirsValidPeer) {
      BIGNUM* x = BN_new();
      BIGNUM* y = BN_new();
      EC_POINT_get_affine_coordinates(curve.group, q, x, y, curve.ctx);
      BN_bn2binpad(x, peer.x, 32);
      BN_bn2binpad(y, peer.y, 32);
      BN_free(x);
      BN_free(y);
    } else {
      std::memset(&peer, 0, sizeof(peer));
    }
  } else {
    in.Copy(34, peer.x, 32);
    in.Copy(66, peer.y, 32);
    BIGNUM* x = BN_bin2bn(peer.x, 32, nullptr);
    BIGNUM* y = BN_bin2bn(peer.y, 32, nullptr);
    theirsValidPeer = EC_POINT_set_affine_coordinates(curve.group, q, x, y, curve.ctx) == 1 &&
                      EC_POINT_is_on_curve(curve.group, q, curve.ctx) == 1;
    BN_free(x);
    BN_free(y);
  }
  const BIGNUM* order = EC_GROUP_get0_order(curve.group);
  const bool theirsValidScalar = !BN_is_zero(bd) && BN_cmp(bd, order) < 0;
  uint8_t ours[32];
  const bool ourResult = P256EcdhSharedSecret(d, peer, ours);
  Check(P256IsOnCurve(peer) == theirsValidPeer);
  Check(ourResult == (theirsValidPeer && theirsValidScalar));
  if (ourResult) {
    EC_POINT* product = EC_POINT_new(curve.group);
    Check(EC_POINT_mul(curve.group, product, nullptr, q, bd, curve.ctx) == 1);
    BIGNUM* x = BN_new();
    Check(EC_POINT_get_affine_coordinates(curve.group, product, x, nullptr, curve.ctx) == 1);
    uint8_t theirs[32];
    BN_bn2binpad(x, theirs, 32);
    Check(Same(ours, theirs, 32));
    BN_free(x);
    EC_POINT_free(product);
    // The same scalar as a key pair: d*G agrees too.
    P256EcdhKeyPair pair;
    Check(pair.Generate(d));
    EC_POINT* publicPoint = EC_POINT_new(curve.group);
    EC_POINT_mul(curve.group, publicPoint, bd, nullptr, nullptr, curve.ctx);
    BIGNUM* px = BN_new();
    BIGNUM* py = BN_new();
    EC_POINT_get_affine_coordinates(curve.group, publicPoint, px, py, curve.ctx);
    uint8_t ex[32], ey[32];
    BN_bn2binpad(px, ex, 32);
    BN_bn2binpad(py, ey, 32);
    Check(Same(pair.publicKey().x, ex, 32) && Same(pair.publicKey().y, ey, 32));
    BN_free(px);
    BN_free(py);
    EC_POINT_free(publicPoint);
  }
  EC_POINT_free(q);
  BN_free(bd);
}

void Hmac(const Reader& in) {
  const size_t keyLength = in.Byte(1);
  const std::vector<uint8_t> key = in.Slice(2, keyLength);
  const std::vector<uint8_t> message = in.Rest(2 + keyLength);
  uint8_t ours[32], theirs[32];
  unsigned int theirLength = 0;
  HmacSha256Compute(key.data(), key.size(), message.data(), message.size(), ours);
  // OpenSSL reads a null key as "keep the previous key": give it a buffer.
  static const uint8_t kEmptyKey[1] = {0};
  Check(HMAC(EVP_sha256(), key.empty() ? kEmptyKey : key.data(), int(key.size()), message.data(),
             message.size(), theirs, &theirLength) != nullptr);
  Check(theirLength == 32 && Same(ours, theirs, 32));
  // In steps, split where the message says.
  HmacSha256 steps(key.data(), key.size());
  const size_t split = message.empty() ? 0 : message[0] % (message.size() + 1);
  steps.Update(message.data(), split);
  steps.Update(message.data() + split, message.size() - split);
  steps.Final(ours);
  Check(Same(ours, theirs, 32));
}

void Hkdf(const Reader& in) {
  const size_t saltLength = in.Byte(1);
  const size_t infoLength = in.Byte(2);
  const size_t outLength = ((size_t(in.Byte(3)) << 8) | in.Byte(4)) % (255 * 32 + 40);
  const std::vector<uint8_t> salt = in.Slice(5, saltLength);
  const std::vector<uint8_t> info = in.Slice(5 + saltLength, infoLength);
  const std::vector<uint8_t> ikm = in.Rest(5 + saltLength + infoLength);
  std::vector<uint8_t> ours(outLength + 1), theirs(outLength + 1);
  const bool ourResult = HkdfSha256(salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(),
                                    info.size(), ours.data(), outLength);
  Check(ourResult == (outLength <= 255 * 32));
  if (!ourResult || outLength == 0) return;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  size_t theirLength = outLength;
  Check(context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) == 1);
  if (!salt.empty()) Check(EVP_PKEY_CTX_set1_hkdf_salt(context, salt.data(), int(salt.size())) == 1);
  // An empty input key stands for itself; OpenSSL wants a buffer anyway.
  static const uint8_t kNothing[1] = {0};
  Check(EVP_PKEY_CTX_set1_hkdf_key(context, ikm.empty() ? kNothing : ikm.data(), int(ikm.size())) == 1);
  if (!info.empty()) Check(EVP_PKEY_CTX_add1_hkdf_info(context, info.data(), int(info.size())) == 1);
  Check(EVP_PKEY_derive(context, theirs.data(), &theirLength) == 1 && theirLength == outLength);
  EVP_PKEY_CTX_free(context);
  Check(Same(ours.data(), theirs.data(), outLength));
}

void AesCbc(const Reader& in) {
  uint8_t key[32], iv[16];
  in.Copy(1, key, 32);
  in.Copy(33, iv, 16);
  std::vector<uint8_t> data = in.Rest(49);
  data.resize(data.size() / 16 * 16);
  std::vector<uint8_t> ours(data.size() + 16), theirs(data.size() + 16), back(data.size() + 16);
  Check(Aes256CbcEncrypt(key, iv, data.data(), data.size(), ours.data()));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0, finalLength = 0;
  Check(EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_EncryptUpdate(context, theirs.data(), &length, data.data(), int(data.size())) == 1 &&
        EVP_EncryptFinal_ex(context, theirs.data() + length, &finalLength) == 1);
  EVP_CIPHER_CTX_free(context);
  Check(size_t(length + finalLength) == data.size());
  Check(Same(ours.data(), theirs.data(), data.size()));
  Check(Aes256CbcDecrypt(key, iv, ours.data(), data.size(), back.data()));
  Check(Same(back.data(), data.data(), data.size()));
  if (!data.empty()) Check(!Aes256CbcEncrypt(key, iv, data.data(), data.size() - 1, ours.data()));
}

void AesGcm(const Reader& in) {
  uint8_t key[32], nonce[12];
  in.Copy(2, key, 32);
  in.Copy(34, nonce, 12);
  const size_t aadLength = in.Byte(46);
  const std::vector<uint8_t> aad = in.Slice(47, aadLength);
  const std::vector<uint8_t> message = in.Rest(47 + aadLength);
  std::vector<uint8_t> ours(message.size() + 1), theirs(message.size() + 1), back(message.size() + 1);
  uint8_t ourTag[16], theirTag[16];
  Check(Aes256GcmEncrypt(key, nonce, aad.data(), aad.size(), message.data(), message.size(), ours.data(),
                         ourTag));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0, finalLength = 0;
  Check(EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce) == 1);
  if (!aad.empty()) Check(EVP_EncryptUpdate(context, nullptr, &length, aad.data(), int(aad.size())) == 1);
  length = 0;
  if (!message.empty()) {
    Check(EVP_EncryptUpdate(context, theirs.data(), &length, message.data(), int(message.size())) == 1);
  }
  Check(EVP_EncryptFinal_ex(context, theirs.data() + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, theirTag) == 1);
  EVP_CIPHER_CTX_free(context);
  Check(Same(ours.data(), theirs.data(), message.size()) && Same(ourTag, theirTag, 16));
  Check(Aes256GcmDecrypt(key, nonce, aad.data(), aad.size(), ours.data(), message.size(), ourTag, back.data()));
  Check(Same(back.data(), message.data(), message.size()));
  // One changed byte of tag, ciphertext or associated data never opens.
  std::vector<uint8_t> whole(ourTag, ourTag + 16);
  whole.insert(whole.end(), ours.begin(), ours.begin() + long(message.size()));
  whole.insert(whole.end(), aad.begin(), aad.end());
  const size_t at = in.Byte(1) % whole.size();
  whole[at] ^= 0x01;
  Check(!Aes256GcmDecrypt(key, nonce, whole.data() + 16 + message.size(), aad.size(), whole.data() + 16,
                          message.size(), whole.data(), back.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Reader in(data, size);
  switch (data[0] % 5) {
    case 0: Ecdh(in); break;
    case 1: Hmac(in); break;
    case 2: Hkdf(in); break;
    case 3: AesCbc(in); break;
    case 4: AesGcm(in); break;
  }
  return 0;
}
