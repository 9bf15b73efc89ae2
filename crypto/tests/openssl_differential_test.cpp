// Our hashes, DER decoding and P-256 verification against OpenSSL's libcrypto:
// signatures made by OpenSSL must verify with ours, every single-bit change
// must make both reject, and on crafted edge cases both must agree except
// where our acceptance rules deliberately differ (each such case says why).
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/der_signature.h"
#include "crypto/p256.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha_backend.h"
#include "crypto/tests/openssl_oracle.h"
#include "crypto/tests/p256_crafted_vectors.h"
#include "crypto/tests/p256_test.h"

namespace {

struct Bytes32 {
  uint8_t b[32];
};

// The whole check as the U2F code runs it on raw values: point validation,
// then verification.
int OurVerify(const uint8_t x[32], const uint8_t y[32], const uint8_t digest[32], const uint8_t r[32],
              const uint8_t s[32]) {
  const P256Int px = BytesToP256Int(x), py = BytesToP256Int(y);
  if (!P256IsValidPoint(px, py)) return 0;
  return P256EcdsaVerify(px, py, BytesToP256Int(digest), BytesToP256Int(r), BytesToP256Int(s));
}

void Hex32(const char* hex, uint8_t out[32]) { P256IntToBytes(HexToP256Int(hex), out); }

TEST(OpensslDifferential, RandomKeysAndMessagesVerifyAndDecode) {
  std::mt19937_64 random(2024);
  for (int i = 0; i < 2000; ++i) {
    oracle::Signer signer;
    std::vector<uint8_t> message(random() % 300);
    for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
    uint8_t digest[32], theirs[32];
    Sha256Hash(message.data(), static_cast<int32_t>(message.size()), digest);
    oracle::Sha256(message.data(), message.size(), theirs);
    ASSERT_EQ(0, std::memcmp(digest, theirs, 32));

    uint8_t r[32], s[32];
    std::vector<uint8_t> der;
    signer.Sign(digest, r, s, &der);
    ASSERT_EQ(OurVerify(signer.x(), signer.y(), digest, r, s), 1) << "iteration " << i;

    P256Int dr, ds;
    ASSERT_EQ(DecodeDerSignature(der.data(), static_cast<int32_t>(der.size()), &dr, &ds), 1);
    uint8_t rb[32], sb[32];
    P256IntToBytes(dr, rb);
    P256IntToBytes(ds, sb);
    ASSERT_EQ(0, std::memcmp(rb, r, 32));
    ASSERT_EQ(0, std::memcmp(sb, s, 32));
  }
}

TEST(OpensslDifferential, EverySingleBitFlipIsRejectedByBoth) {
  std::mt19937_64 random(99);
  for (int round = 0; round < 6; ++round) {
    oracle::Signer signer;
    uint8_t digest[32], r[32], s[32], x[32], y[32];
    for (uint8_t& byte : digest) byte = static_cast<uint8_t>(random());
    signer.Sign(digest, r, s, nullptr);
    std::memcpy(x, signer.x(), 32);
    std::memcpy(y, signer.y(), 32);
    ASSERT_EQ(OurVerify(x, y, digest, r, s), 1);
    uint8_t* fields[5] = {r, s, digest, x, y};
    const char* names[5] = {"r", "s", "digest", "x", "y"};
    for (int f = 0; f < 5; ++f) {
      for (int bit = 0; bit < 256; ++bit) {
        fields[f][bit / 8] ^= uint8_t(1u << (bit % 8));
        const int ours = OurVerify(x, y, digest, r, s);
        const int theirs = oracle::Verify(x, y, digest, r, s);
        fields[f][bit / 8] ^= uint8_t(1u << (bit % 8));
        ASSERT_EQ(ours, 0) << names[f] << " bit " << bit;
        ASSERT_EQ(theirs, 0) << names[f] << " bit " << bit;
      }
    }
  }
}

TEST(OpensslDifferential, CraftedSignaturesAgreeExceptDocumentedRules) {
  for (size_t i = 0; i < kCraftedSignatureCount; ++i) {
    const CraftedSignature& c = kCraftedSignatures[i];
    uint8_t x[32], y[32], e[32], r[32], s[32];
    Hex32(c.qx, x);
    Hex32(c.qy, y);
    Hex32(c.e, e);
    Hex32(c.r, r);
    Hex32(c.s, s);
    EXPECT_EQ(P256EcdsaVerify(BytesToP256Int(x), BytesToP256Int(y), BytesToP256Int(e), BytesToP256Int(r),
                              BytesToP256Int(s)),
              c.expected)
        << c.name;
    // Where the two expectations differ, the case is one of our deliberate
    // rules (s is used modulo n, so s + n is the same signature; OpenSSL
    // insists on s < n). Check that OpenSSL indeed behaves as recorded.
    EXPECT_EQ(oracle::Verify(x, y, e, r, s), c.opensslExpected) << c.name;
  }
}

TEST(OpensslDifferential, CraftedKeysAgreeExceptDocumentedRules) {
  for (size_t i = 0; i < kCraftedKeyCount; ++i) {
    const CraftedKey& c = kCraftedKeys[i];
    uint8_t x[32], y[32];
    Hex32(c.x, x);
    Hex32(c.y, y);
    EXPECT_EQ(P256IsValidPoint(BytesToP256Int(x), BytesToP256Int(y)), c.expected) << c.name;
    // The keys with x = 0 are curve points that OpenSSL accepts; our rule
    // rejects any key with a zero coordinate, which no real key has.
    EXPECT_EQ(oracle::AcceptsKey(x, y), c.opensslExpected) << c.name;
  }
}

// Our decoder skips redundant leading zero bytes of r and s on purpose, which
// strict DER forbids and OpenSSL rejects; the values decoded from such an
// encoding are the signature's own, so it must verify with ours.
TEST(OpensslDifferential, NonMinimalDerIsAcceptedByOursOnly) {
  oracle::Signer signer;
  uint8_t digest[32] = {1, 2, 3};
  uint8_t r[32], s[32];
  std::vector<uint8_t> der;
  signer.Sign(digest, r, s, &der);
  ASSERT_EQ(oracle::VerifyDer(signer.x(), signer.y(), digest, der.data(), der.size()), 1);

  // Insert one extra 0x00 in front of r.
  std::vector<uint8_t> padded = der;
  padded.insert(padded.begin() + 4, 0x00);
  padded[1] = static_cast<uint8_t>(padded[1] + 1);
  padded[3] = static_cast<uint8_t>(padded[3] + 1);
  EXPECT_EQ(oracle::VerifyDer(signer.x(), signer.y(), digest, padded.data(), padded.size()), 0);

  P256Int pr, ps;
  ASSERT_EQ(DecodeDerSignature(padded.data(), static_cast<int32_t>(padded.size()), &pr, &ps), 1);
  EXPECT_EQ(P256EcdsaVerify(BytesToP256Int(signer.x()), BytesToP256Int(signer.y()), BytesToP256Int(digest), pr, ps),
            1);
}

// Integers are read as unsigned: an r whose top bit is set but which lacks
// the 0x00 that DER requires in front (a negative INTEGER to strict DER) is
// still the signature's r for us; OpenSSL rejects the encoding.
TEST(OpensslDifferential, MissingSignZeroIsAcceptedByOursOnly) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    oracle::Signer signer;
    uint8_t digest[32] = {4, 5, 6};
    uint8_t r[32], s[32];
    std::vector<uint8_t> der;
    signer.Sign(digest, r, s, &der);
    if (der[3] != 33) continue;  // need r with its sign zero
    std::vector<uint8_t> bare = der;
    bare.erase(bare.begin() + 4);
    bare[1] = static_cast<uint8_t>(bare[1] - 1);
    bare[3] = 32;
    EXPECT_EQ(oracle::VerifyDer(signer.x(), signer.y(), digest, bare.data(), bare.size()), 0);
    P256Int pr, ps;
    ASSERT_EQ(DecodeDerSignature(bare.data(), static_cast<int32_t>(bare.size()), &pr, &ps), 1);
    EXPECT_EQ(P256EcdsaVerify(BytesToP256Int(signer.x()), BytesToP256Int(signer.y()), BytesToP256Int(digest), pr,
                              ps),
              1);
    return;
  }
  FAIL() << "no signature with a 33-byte r in 64 attempts";
}

TEST(OpensslDifferential, HashesMatchOnRandomInputsOnBothPaths) {
  std::mt19937_64 random(5);
  for (bool portable : {true, false}) {
    keycrypto::ForcePortableSha(portable);
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> data(random() % 5000);
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      uint8_t ours256[32], theirs256[32], theirs1[20];
      Sha256Hash(data.data(), static_cast<int32_t>(data.size()), ours256);
      oracle::Sha256(data.data(), data.size(), theirs256);
      ASSERT_EQ(0, std::memcmp(ours256, theirs256, 32));
      Sha1 sha1;
      sha1.Reset();
      sha1.Update(data.data(), static_cast<uint32_t>(data.size()));
      sha1.Final();
      oracle::Sha1(data.data(), data.size(), theirs1);
      ASSERT_EQ(0, std::memcmp(sha1.digest, theirs1, 20));
    }
  }
  keycrypto::ForcePortableSha(false);
}

}  // namespace
