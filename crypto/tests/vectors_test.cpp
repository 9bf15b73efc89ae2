// The published test vectors, in full, for every primitive of the key
// agreement and the sealing: ECDH (DER and uncompressed encodings), HMAC,
// HKDF, AES-CBC without padding and AES-GCM. The files live outside the tree
// (OSTREL_TEST_VECTORS_DIR); a missing file fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes256.h"
#include "crypto/hmac_sha256.h"
#include "crypto/p256_ecdh.h"
#include "crypto/tests/json_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testjson::HexToBytes;

std::string VectorPath(const std::string& name) { return std::string(OSTREL_TEST_VECTORS_DIR) + "/" + name; }

testjson::Value LoadWycheproof(const std::string& name) {
  testjson::Value document;
  std::string error;
  EXPECT_TRUE(testjson::ReadFile(VectorPath("wycheproof/" + name), &document, &error)) << error;
  return document;
}

Bytes Hex(const testjson::Value& value) {
  Bytes bytes;
  EXPECT_TRUE(HexToBytes(value.text, &bytes)) << value.text;
  return bytes;
}

std::string Id(const testjson::Value& test) {
  return "tcId " + test["tcId"].text + " (" + test["comment"].text + ")";
}

// Counts what a file's run did, so that a silently skipped file fails.
struct Tally {
  int checked = 0;
  int skipped = 0;
};

// A Wycheproof private key is a signed big-endian integer: drop a leading
// zero byte and pad short ones to 32 bytes.
bool ScalarBytes(const Bytes& raw, uint8_t out[32]) {
  size_t start = 0;
  while (start < raw.size() && raw.size() - start > 32 && raw[start] == 0) ++start;
  if (raw.size() - start > 32) return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - (raw.size() - start), raw.data() + start, raw.size() - start);
  return true;
}

// SubjectPublicKeyInfo of a named P-256 key with an uncompressed point: the
// one form a key agreement ever hands over. Everything else is refused.
bool ParseSubjectPublicKeyInfo(const Bytes& der, P256PublicKey* out) {
  static const uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                    0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01,
                                    0x07, 0x03, 0x42, 0x00};
  if (der.size() != sizeof(kPrefix) + kP256UncompressedPointBytes) return false;
  if (std::memcmp(der.data(), kPrefix, sizeof(kPrefix)) != 0) return false;
  return P256ParseUncompressedPoint(der.data() + sizeof(kPrefix), kP256UncompressedPointBytes, out);
}

void RunEcdhFile(const std::string& name, bool der) {
  const testjson::Value document = LoadWycheproof(name);
  Tally tally;
  for (const auto& group : document["testGroups"].items) {
    ASSERT_EQ(group["curve"].text, "secp256r1");
    for (const auto& test : group["tests"].items) {
      const Bytes publicBytes = Hex(test["public"]);
      const Bytes expected = Hex(test["shared"]);
      uint8_t scalar[32];
      ASSERT_TRUE(ScalarBytes(Hex(test["private"]), scalar)) << Id(test);
      P256PublicKey peer;
      const bool parsed = der ? ParseSubjectPublicKeyInfo(publicBytes, &peer)
                              : P256ParseUncompressedPoint(publicBytes.data(), publicBytes.size(), &peer);
      uint8_t z[32];
      const bool agreed = parsed && P256EcdhSharedSecret(scalar, peer, z);
      const std::string& result = test["result"].text;
      if (result == "valid") {
        ASSERT_TRUE(agreed) << Id(test);
        EXPECT_EQ(testjson::BytesToHex(z, 32), test["shared"].text) << Id(test);
      } else if (result == "invalid") {
        EXPECT_FALSE(agreed) << Id(test);
      } else if (agreed) {
        // "acceptable": refusing is fine, a result must be the right one.
        ASSERT_EQ(expected.size(), 32u) << Id(test);
        EXPECT_EQ(testjson::BytesToHex(z, 32), test["shared"].text) << Id(test);
      }
      ++tally.checked;
    }
  }
  EXPECT_EQ(tally.checked, document["numberOfTests"].Integer());
}

TEST(Vectors, EcdhWithDerPublicKeys) { RunEcdhFile("ecdh_secp256r1_test.json", true); }

TEST(Vectors, EcdhWithUncompressedPoints) { RunEcdhFile("ecdh_secp256r1_ecpoint_test.json", false); }

TEST(Vectors, HmacSha256IncludingTruncatedTags) {
  const testjson::Value document = LoadWycheproof("hmac_sha256_test.json");
  int checked = 0;
  for (const auto& group : document["testGroups"].items) {
    for (const auto& test : group["tests"].items) {
      const Bytes key = Hex(test["key"]);
      const Bytes message = Hex(test["msg"]);
      const Bytes tag = Hex(test["tag"]);
      uint8_t computed[kHmacSha256Size];
      HmacSha256Compute(key.data(), key.size(), message.data(), message.size(), computed);
      const bool matches = HmacSha256TagEquals(computed, tag.data(), tag.size());
      EXPECT_EQ(matches, test["result"].text == "valid") << Id(test);
      ++checked;
    }
  }
  EXPECT_EQ(checked, document["numberOfTests"].Integer());
}

TEST(Vectors, HkdfSha256) {
  const testjson::Value document = LoadWycheproof("hkdf_sha256_test.json");
  int checked = 0;
  for (const auto& group : document["testGroups"].items) {
    for (const auto& test : group["tests"].items) {
      const Bytes ikm = Hex(test["ikm"]);
      const Bytes salt = Hex(test["salt"]);
      const Bytes info = Hex(test["info"]);
      const size_t size = size_t(test["size"].Integer());
      Bytes okm(size == 0 ? 1 : size);
      const bool ok = HkdfSha256(salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(),
                                 okm.data(), size);
      if (test["result"].text == "valid") {
        ASSERT_TRUE(ok) << Id(test);
        EXPECT_EQ(testjson::BytesToHex(okm.data(), size), test["okm"].text) << Id(test);
      } else {
        // The invalid cases ask for more than 255 blocks of output.
        EXPECT_FALSE(ok) << Id(test);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, document["numberOfTests"].Integer());
}

// NIST SP 800-38A F.2.5 and F.2.6: "Key = ", "IV = ", then blocks.
TEST(Vectors, AesCbcWithoutPaddingNist) {
  FILE* file = std::fopen(VectorPath("nist-sp800-38a-cbc-aes256.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  Bytes key, iv, plaintext, ciphertext;
  char line[512];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t equals = text.find(" = ");
    if (text.empty() || text[0] == '#' || equals == std::string::npos) continue;
    const std::string label = text.substr(0, equals);
    Bytes value;
    ASSERT_TRUE(HexToBytes(text.substr(equals + 3), &value)) << text;
    if (label == "Key") key = value;
    if (label == "IV") iv = value;
    if (label == "Plaintext") plaintext.insert(plaintext.end(), value.begin(), value.end());
    if (label == "Ciphertext") ciphertext.insert(ciphertext.end(), value.begin(), value.end());
  }
  std::fclose(file);
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(iv.size(), 16u);
  ASSERT_EQ(plaintext.size(), 64u);
  ASSERT_EQ(ciphertext.size(), 64u);
  Bytes out(64);
  ASSERT_TRUE(Aes256CbcEncrypt(key.data(), iv.data(), plaintext.data(), plaintext.size(), out.data()));
  EXPECT_EQ(out, ciphertext);
  ASSERT_TRUE(Aes256CbcDecrypt(key.data(), iv.data(), ciphertext.data(), ciphertext.size(), out.data()));
  EXPECT_EQ(out, plaintext);
  // In place, as the interface allows.
  out = plaintext;
  ASSERT_TRUE(Aes256CbcEncrypt(key.data(), iv.data(), out.data(), out.size(), out.data()));
  EXPECT_EQ(out, ciphertext);
  // A partial block is refused.
  EXPECT_FALSE(Aes256CbcEncrypt(key.data(), iv.data(), plaintext.data(), 15, out.data()));
}

// Wycheproof's padded cases: a valid case holds for CBC without padding over
// the message with its PKCS#5 padding appended. (The invalid ones are about
// padding checks, which this mode does not make.)
TEST(Vectors, AesCbcWithoutPaddingOverPaddedMessages) {
  const testjson::Value document = LoadWycheproof("aes_cbc_pkcs5_test.json");
  int checked = 0;
  for (const auto& group : document["testGroups"].items) {
    if (group["keySize"].Integer() != 256) continue;
    for (const auto& test : group["tests"].items) {
      if (test["result"].text != "valid") continue;
      const Bytes key = Hex(test["key"]);
      const Bytes iv = Hex(test["iv"]);
      Bytes message = Hex(test["msg"]);
      const Bytes ciphertext = Hex(test["ct"]);
      const size_t pad = kAesBlockBytes - message.size() % kAesBlockBytes;
      message.insert(message.end(), pad, uint8_t(pad));
      ASSERT_EQ(message.size(), ciphertext.size()) << Id(test);
      Bytes out(message.size());
      ASSERT_TRUE(Aes256CbcEncrypt(key.data(), iv.data(), message.data(), message.size(), out.data()))
          << Id(test);
      EXPECT_EQ(out, ciphertext) << Id(test);
      ASSERT_TRUE(Aes256CbcDecrypt(key.data(), iv.data(), ciphertext.data(), ciphertext.size(), out.data()))
          << Id(test);
      EXPECT_EQ(out, message) << Id(test);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 24);
}

// Every AES-256 case with a 96-bit nonce and a full tag (the only form used
// here); the others need key or nonce sizes this interface does not offer.
TEST(Vectors, AesGcm) {
  const testjson::Value document = LoadWycheproof("aes_gcm_test.json");
  int checked = 0;
  for (const auto& group : document["testGroups"].items) {
    if (group["keySize"].Integer() != 256 || group["ivSize"].Integer() != 96 ||
        group["tagSize"].Integer() != 128) {
      continue;
    }
    for (const auto& test : group["tests"].items) {
      const Bytes key = Hex(test["key"]);
      const Bytes nonce = Hex(test["iv"]);
      const Bytes aad = Hex(test["aad"]);
      const Bytes message = Hex(test["msg"]);
      const Bytes ciphertext = Hex(test["ct"]);
      const Bytes tag = Hex(test["tag"]);
      ASSERT_EQ(nonce.size(), kAesGcmNonceBytes) << Id(test);
      ASSERT_EQ(tag.size(), kAesGcmTagBytes) << Id(test);
      Bytes opened(ciphertext.size() + 1);
      const bool ok = Aes256GcmDecrypt(key.data(), nonce.data(), aad.data(), aad.size(), ciphertext.data(),
                                       ciphertext.size(), tag.data(), opened.data());
      if (test["result"].text == "valid") {
        ASSERT_TRUE(ok) << Id(test);
        opened.resize(ciphertext.size());
        EXPECT_EQ(opened, message) << Id(test);
        Bytes sealed(message.size() + 1);
        uint8_t sealedTag[kAesGcmTagBytes];
        ASSERT_TRUE(Aes256GcmEncrypt(key.data(), nonce.data(), aad.data(), aad.size(), message.data(),
                                     message.size(), sealed.data(), sealedTag))
            << Id(test);
        sealed.resize(message.size());
        EXPECT_EQ(sealed, ciphertext) << Id(test);
        EXPECT_EQ(Bytes(sealedTag, sealedTag + kAesGcmTagBytes), tag) << Id(test);
        // The same message with its tag's last bit changed never opens, an
        // empty one included.
        Bytes changedTag = tag;
        changedTag.back() ^= 1;
        EXPECT_FALSE(Aes256GcmDecrypt(key.data(), nonce.data(), aad.data(), aad.size(), ciphertext.data(),
                                      ciphertext.size(), changedTag.data(), opened.data()))
            << Id(test);
      } else {
        EXPECT_FALSE(ok) << Id(test);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 66);
}

}  // namespace
