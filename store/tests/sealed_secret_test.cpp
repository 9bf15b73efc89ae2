// Sealing to a key's hmac output: a blob computed independently for fixed
// inputs, and every way a blob must not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/sealed_secret.h"

namespace {

using sealing::Binding;
using sealing::OpenResult;
using sealing::Scope;
using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes HmacOutput() {
  Bytes out(32);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(0x20 + i);
  return out;
}

const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Binding EntryBinding() {
  Binding binding;
  binding.scope = Scope::kRemote;
  binding.domain = u"WORKGROUP";
  binding.user = u"alice";
  for (int i = 0; i < 8; ++i) {
    binding.credentialId.push_back(0xc0);
    binding.credentialId.push_back(0xde);
  }
  return binding;
}

// "Pässword1" as UTF-16LE, as the store keeps passwords.
Bytes Password() {
  const std::u16string text = u"P\u00e4ssword1";
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit & 0xff));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

Bytes SealedBlob() {
  const Bytes hmac = HmacOutput(), password = Password();
  Bytes blob;
  EXPECT_TRUE(sealing::Seal(hmac.data(), EntryBinding(), password.data(), password.size(), kNonce, &blob));
  return blob;
}

OpenResult OpenWith(const Bytes& hmac, const Binding& binding, const Bytes& blob, Bytes* opened) {
  SecretBytes secret;
  const OpenResult result = sealing::Open(hmac.data(), binding, blob.data(), blob.size(), &secret);
  opened->assign(secret.data(), secret.data() + secret.size());
  return result;
}

// The blob of the documented format, computed by an independent AES-GCM and
// HKDF for the same inputs.
TEST(SealedSecret, MatchesTheDocumentedFormatAndOpens) {
  const Bytes blob = SealedBlob();
  EXPECT_EQ(blob, FromHex("4f5353010102030405060708090a0b0c77ffb23729ec75736fb119f505d942dbd1ed1cb69f"
                          "d5f17e429116b949f62a6493c2"));
  Bytes opened;
  EXPECT_EQ(OpenWith(HmacOutput(), EntryBinding(), blob, &opened), OpenResult::kOpened);
  EXPECT_EQ(opened, Password());
  // No trace of the password in the blob.
  const Bytes password = Password();
  EXPECT_EQ(std::search(blob.begin(), blob.end(), password.begin(), password.end()), blob.end());
}

// Moved to another entry, or opened with another key's output: refused, and
// nothing comes out.
TEST(SealedSecret, AnotherEntryOrAnotherKeyIsRefused) {
  const Bytes blob = SealedBlob();
  std::vector<Binding> others(6, EntryBinding());
  others[0].scope = Scope::kLocal;
  others[1].domain = u"WORKGROUQ";
  others[2].user = u"Alice";
  others[3].credentialId.back() ^= 1;
  others[4].credentialId.pop_back();
  // Shifting a unit from the domain to the user keeps the concatenation.
  others[5].domain = u"WORKGROU";
  others[5].user = u"Palice";
  for (size_t i = 0; i < others.size(); ++i) {
    Bytes opened{1};
    EXPECT_EQ(OpenWith(HmacOutput(), others[i], blob, &opened), OpenResult::kRefused) << i;
    EXPECT_TRUE(opened.empty());
  }
  Bytes wrongKey = HmacOutput();
  wrongKey[0] ^= 0x80;
  Bytes opened;
  EXPECT_EQ(OpenWith(wrongKey, EntryBinding(), blob, &opened), OpenResult::kRefused);
  EXPECT_TRUE(opened.empty());
}

// Every single-bit change and every truncation of the blob fails with a
// reason; the header's bytes say which kind of failure.
TEST(SealedSecret, DamagedBlobsAreRefused) {
  const Bytes blob = SealedBlob();
  Bytes opened;
  for (size_t i = 0; i < blob.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = blob;
      damaged[i] ^= uint8_t(1 << bit);
      const OpenResult expected =
          i < 3 ? OpenResult::kNotSealed : i == 3 ? OpenResult::kUnknownVersion : OpenResult::kRefused;
      ASSERT_EQ(OpenWith(HmacOutput(), EntryBinding(), damaged, &opened), expected) << i << "/" << bit;
      ASSERT_TRUE(opened.empty());
    }
  }
  for (size_t length = 0; length < blob.size(); ++length) {
    const Bytes truncated(blob.begin(), blob.begin() + length);
    const OpenResult result = OpenWith(HmacOutput(), EntryBinding(), truncated, &opened);
    EXPECT_TRUE(result == OpenResult::kNotSealed || result == OpenResult::kRefused) << length;
    EXPECT_TRUE(opened.empty());
  }
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_EQ(OpenWith(HmacOutput(), EntryBinding(), longer, &opened), OpenResult::kRefused);
}

TEST(SealedSecret, EmptyAndLongestSecretsAndFreshNonces) {
  const Bytes hmac = HmacOutput();
  Bytes blob, opened;
  ASSERT_TRUE(sealing::Seal(hmac.data(), EntryBinding(), nullptr, 0, kNonce, &blob));
  EXPECT_EQ(blob.size(), sealing::kBlobOverheadBytes);
  EXPECT_EQ(OpenWith(hmac, EntryBinding(), blob, &opened), OpenResult::kOpened);
  EXPECT_TRUE(opened.empty());

  const Bytes longest(sealing::kMaxSecretBytes, 0x61);
  ASSERT_TRUE(sealing::Seal(hmac.data(), EntryBinding(), longest.data(), longest.size(), kNonce, &blob));
  EXPECT_EQ(OpenWith(hmac, EntryBinding(), blob, &opened), OpenResult::kOpened);
  EXPECT_EQ(opened, longest);
  const Bytes tooLong(sealing::kMaxSecretBytes + 1, 0x61);
  EXPECT_FALSE(sealing::Seal(hmac.data(), EntryBinding(), tooLong.data(), tooLong.size(), kNonce, &blob));
  EXPECT_TRUE(blob.empty());

  // Another nonce gives another blob that opens to the same secret.
  const Bytes password = Password();
  uint8_t otherNonce[12];
  std::memcpy(otherNonce, kNonce, sizeof(otherNonce));
  otherNonce[11] ^= 0xff;
  ASSERT_TRUE(sealing::Seal(hmac.data(), EntryBinding(), password.data(), password.size(), otherNonce, &blob));
  EXPECT_NE(blob, SealedBlob());
  EXPECT_EQ(OpenWith(hmac, EntryBinding(), blob, &opened), OpenResult::kOpened);
  EXPECT_EQ(opened, password);
}

}  // namespace
