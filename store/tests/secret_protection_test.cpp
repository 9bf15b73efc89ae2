// Protection conventions: what opens, what does not, and the password block.
#include "store/secret_protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/protect.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(SecretProtection, RoundTripsInBothScopes) {
  for (bool machine : {true, false}) {
    SCOPED_TRACE(machine ? "machine" : "user");
    const std::vector<uint8_t> plain = Bytes(kStoredRecordSize, 3);
    std::vector<uint8_t> blob;
    ASSERT_TRUE(ProtectSecret(plain.data(), plain.size(), machine, blob));
    EXPECT_GT(blob.size(), plain.size());
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(UnprotectSecret(blob.data(), blob.size(), out.data(), out.size()));
    EXPECT_EQ(out, plain);
  }
}

TEST(SecretProtection, ProtectReplacesWhateverTheBufferHeld) {
  const std::vector<uint8_t> plain = Bytes(40, 1);
  std::vector<uint8_t> blob(5000, 0xEE);
  ASSERT_TRUE(ProtectSecret(plain.data(), plain.size(), false, blob));
  std::vector<uint8_t> fresh;
  ASSERT_TRUE(ProtectSecret(plain.data(), plain.size(), false, fresh));
  EXPECT_EQ(blob.size(), fresh.size());
  std::vector<uint8_t> out(plain.size());
  ASSERT_TRUE(UnprotectSecret(blob.data(), blob.size(), out.data(), out.size()));
  EXPECT_EQ(out, plain);
}

// Every way a blob must fail to open leaves the output buffer untouched.
TEST(SecretProtection, RefusesBlobsThatDoNotMatch) {
  const std::vector<uint8_t> plain = Bytes(kPasswordBlockSize, 9);
  std::vector<uint8_t> good;
  ASSERT_TRUE(ProtectSecret(plain.data(), plain.size(), true, good));

  std::vector<uint8_t> otherEntropy;
  const uint8_t entropy[] = {'P', 'o', 'p', 'u', 'p', 'N', 'o', 't', 'i', 'c', 'E'};
  ASSERT_TRUE(PlatformProtect(plain.data(), plain.size(), entropy, sizeof entropy,
                              kProtectLocalMachine, otherEntropy));
  std::vector<uint8_t> noEntropy;
  ASSERT_TRUE(PlatformProtect(plain.data(), plain.size(), nullptr, 0, 0, noEntropy));

  std::vector<uint8_t> flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* blob;
    size_t expected;
  } cases[] = {
      {"shorter plaintext expected", &good, kPasswordBlockSize - 1},
      {"longer plaintext expected", &good, kPasswordBlockSize + 1},
      {"other entropy", &otherEntropy, kPasswordBlockSize},
      {"no entropy", &noEntropy, kPasswordBlockSize},
      {"damaged", &flipped, kPasswordBlockSize},
      {"truncated", &truncated, kPasswordBlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(kPasswordBlockSize + 1, 0xAA);
    EXPECT_FALSE(UnprotectSecret(c.blob->data(), c.blob->size(), out.data(), c.expected));
    EXPECT_EQ(out, std::vector<uint8_t>(kPasswordBlockSize + 1, 0xAA));
  }
  std::vector<uint8_t> out(kPasswordBlockSize, 0xAA);
  const uint8_t empty = 0;
  EXPECT_FALSE(UnprotectSecret(&empty, 0, out.data(), kPasswordBlockSize));
}

TEST(PasswordBlock, HoldsUpTo999UnitsAndATerminator) {
  PasswordBlock block;
  EXPECT_EQ(PasswordBlock::size(), 2000u);

  std::u16string longest(kMaxPasswordLength, u'\x00E9');
  longest[0] = u'\xD83D';  // a surrogate pair is two units like any other
  longest[1] = u'\xDE00';
  ASSERT_TRUE(block.Fill(longest.c_str()));
  for (size_t i = 0; i < kMaxPasswordLength; ++i) {
    ASSERT_EQ(block.data()[2 * i] | (block.data()[2 * i + 1] << 8), longest[i]) << i;
  }
  EXPECT_EQ(block.data()[1998], 0);
  EXPECT_EQ(block.data()[1999], 0);

  const std::u16string tooLong(kMaxPasswordLength + 1, u'x');
  EXPECT_FALSE(block.Fill(tooLong.c_str()));
  EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + 2000), std::vector<uint8_t>(2000, 0));

  ASSERT_TRUE(block.Fill(u"ab"));
  ASSERT_TRUE(block.Fill(nullptr));
  EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + 2000), std::vector<uint8_t>(2000, 0));
}

}  // namespace
