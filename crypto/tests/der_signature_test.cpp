// DER signature decoding: a table of encodings with the expected outcome.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/der_signature.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// 30 q 02 a <r> 02 b <s>
Bytes Der(const Bytes& r, const Bytes& s) {
  const Bytes body = Concat({{0x02, uint8_t(r.size())}, r, {0x02, uint8_t(s.size())}, s});
  return Concat({{0x30, uint8_t(body.size())}, body});
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The 32-byte big-endian form of a decoded value.
Bytes ToBytes(const P256Int& value) {
  Bytes out(32);
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = value.words[7 - i];
    out[4 * i] = uint8_t(word >> 24);
    out[4 * i + 1] = uint8_t(word >> 16);
    out[4 * i + 2] = uint8_t(word >> 8);
    out[4 * i + 3] = uint8_t(word);
  }
  return out;
}

Bytes RightAligned(const Bytes& value) {
  Bytes out(32 - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

struct Case {
  const char* name;
  Bytes encoding;
  bool decodes;
  Bytes r;  // expected values (unpadded) when decodes
  Bytes s;
};

Bytes Seq(const char* hexish) {
  // Parses "30 06 02 01 ..." into bytes.
  Bytes out;
  std::string text(hexish);
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<Case> Cases() {
  const Bytes r32 = Concat({{0x7f}, Repeat(0x11, 31)});
  const Bytes s32 = Concat({{0x22}, Repeat(0x33, 31)});
  const Bytes high32 = Concat({{0x80}, Repeat(0x01, 31)});
  std::vector<Case> cases = {
      {"smallest valid", Seq("30 06 02 01 01 02 01 02"), true, {1}, {2}},
      {"full-width values", Der(r32, s32), true, r32, s32},
      {"r of 33 bytes with a leading zero", Der(Concat({{0}, high32}), s32), true, high32, s32},
      {"s of 33 bytes with a leading zero", Der(r32, Concat({{0}, high32})), true, r32, high32},
      {"redundant leading zeros are skipped", Der(Concat({Repeat(0, 5), {0x05}}), Concat({Repeat(0, 40), s32})),
       true, {5}, s32},
      {"top bit set is read as unsigned", Der(high32, high32), true, high32, high32},
      {"r of 33 bytes without a leading zero", Der(Concat({{1}, r32}), s32), false, {}, {}},
      {"s of 33 bytes without a leading zero", Der(r32, Concat({{1}, s32})), false, {}, {}},
      {"r all zero bytes", Der({0}, {1}), false, {}, {}},
      {"r several zero bytes", Der({0, 0, 0}, {1}), false, {}, {}},
      {"s all zero bytes", Der({1}, {0, 0}), false, {}, {}},
      {"one byte longer than q + 2", Concat({Der({1}, {1}), {0}}), false, {}, {}},
      {"one byte shorter than q + 2", Seq("30 07 02 01 01 02 01 01"), false, {}, {}},
      {"long-form sequence length", Concat({{0x30, 0x81, 0x06}, Seq("02 01 01 02 01 01")}), false, {}, {}},
      {"shorter than 8 bytes", Seq("30 05 02 01 01 02 00"), false, {}, {}},
      {"not a sequence", Seq("31 06 02 01 01 02 01 01"), false, {}, {}},
      {"r not an integer", Seq("30 06 03 01 01 02 01 01"), false, {}, {}},
      {"s not an integer", Seq("30 06 02 01 01 03 01 01"), false, {}, {}},
      {"r length zero", Seq("30 06 02 00 02 02 01 01"), false, {}, {}},
      {"r length past the sequence", Seq("30 06 02 02 01 02 01 01"), false, {}, {}},
      {"s length zero", Seq("30 07 02 02 01 01 02 00 00"), false, {}, {}},
      {"s length short of the sequence", Seq("30 07 02 01 01 02 01 01 01"), false, {}, {}},
      {"s length past the sequence", Seq("30 06 02 01 01 02 02 01"), false, {}, {}},
      {"r length byte 0x81", Concat({{0x30, 0x26, 0x02, 0x81, 0x20}, r32, {0x02, 0x01, 0x01}}), false, {}, {}},
  };
  return cases;
}

TEST(DecodeDerSignature, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    P256Int r, s;
    const int result = DecodeDerSignature(c.encoding.data(), int32_t(c.encoding.size()), &r, &s);
    ASSERT_EQ(result, c.decodes ? 1 : 0);
    if (c.decodes) {
      EXPECT_EQ(ToBytes(r), RightAligned(c.r));
      EXPECT_EQ(ToBytes(s), RightAligned(c.s));
    }
  }
}

TEST(DecodeDerSignature, EveryTruncationAndExtensionOfAValidSignatureFails) {
  const Bytes good = Der(Concat({{0x00, 0x90}, Repeat(0x42, 31)}), Repeat(0x24, 32));
  P256Int r, s;
  ASSERT_EQ(DecodeDerSignature(good.data(), int32_t(good.size()), &r, &s), 1);
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(DecodeDerSignature(good.data(), int32_t(length), &r, &s), 0) << length;
  }
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(DecodeDerSignature(longer.data(), int32_t(longer.size()), &r, &s), 0);
}

TEST(DecodeDerSignature, BadArgumentsFail) {
  const Bytes good = Der({1}, {1});
  P256Int r, s;
  EXPECT_EQ(DecodeDerSignature(good.data(), -1, &r, &s), 0);
  EXPECT_EQ(DecodeDerSignature(nullptr, 8, &r, &s), 0);
  EXPECT_EQ(DecodeDerSignature(good.data(), int32_t(good.size()), nullptr, &s), 0);
}

TEST(BytesToP256Int, FirstByteIsMostSignificant) {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(i + 1);
  const P256Int value = BytesToP256Int(bytes);
  EXPECT_EQ(value.words[7], 0x01020304u);
  EXPECT_EQ(value.words[6], 0x05060708u);
  EXPECT_EQ(value.words[0], 0x1d1e1f20u);
}

}  // namespace
