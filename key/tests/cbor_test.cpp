// The CBOR codec: canonical encoding, decoding of the subset, and a refusal
// with its reason for each kind of malformed or unsupported input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key/cbor_codec.h"
#include "key/tests/u2fhid_packets.h"

namespace {

// Hex with blanks between groups, for readable cases.
Bytes Hex(const std::string& spaced) {
  std::string hex;
  for (char c : spaced)
    if (c != ' ') hex.push_back(c);
  return HexBytes(hex.c_str());
}

Bytes Encoded(const CborValue& v) {
  Bytes out;
  EXPECT_TRUE(EncodeCbor(v, &out));
  return out;
}

CborStatus Decode(const Bytes& in, CborValue* out = nullptr, const CborLimits& limits = {}) {
  CborValue scratch;
  return DecodeCbor(in.data(), in.size(), out ? out : &scratch, limits);
}

TEST(CborEncode, IntegersAndStringsTakeTheShortestHead) {
  struct Case {
    CborValue value;
    const char* hex;
  } cases[] = {
      {CborValue::Unsigned(0), "00"},
      {CborValue::Unsigned(23), "17"},
      {CborValue::Unsigned(24), "1818"},
      {CborValue::Unsigned(255), "18ff"},
      {CborValue::Unsigned(256), "190100"},
      {CborValue::Unsigned(65536), "1a00010000"},
      {CborValue::Unsigned(0x100000000ull), "1b0000000100000000"},
      {CborValue::Int(-1), "20"},
      {CborValue::Int(-7), "26"},
      {CborValue::Int(-25), "3818"},
      {CborValue::Int(INT64_MIN), "3b7fffffffffffffff"},
      {CborValue::Text("up"), "627570"},
      {CborValue::Bytes(Bytes{1, 2}), "420102"},
      {CborValue::Bool(false), "f4"},
      {CborValue::Bool(true), "f5"},
      {CborValue::Null(), "f6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(c.value), Hex(c.hex)) << c.hex;
}

// Keys sort by major type, then by encoded length, then bytewise: so 10
// before 100 before -1, and "b" before "aa".
TEST(CborEncode, MapKeysComeInCanonicalOrder) {
  CborValue map = CborValue::Map();
  map.Put("aa", CborValue::Unsigned(1));
  map.Put("b", CborValue::Unsigned(2));
  map.Put(-1, CborValue::Unsigned(3));
  map.Put(100, CborValue::Unsigned(4));
  map.Put(10, CborValue::Unsigned(5));
  EXPECT_EQ(Encoded(map), Hex("a5 0a05 186404 2003 616202 62616101"));
}

TEST(CborDecode, RoundTripsNestedValues) {
  CborValue inner = CborValue::Map();
  inner.Put("hmac-secret", CborValue::Bool(true));
  CborValue list = CborValue::Array();
  list.Append(CborValue::Text("FIDO_2_0")).Append(CborValue::Text("U2F_V2"));
  CborValue map = CborValue::Map();
  map.Put(1, std::move(list));
  map.Put(2, std::move(inner));
  map.Put(3, CborValue::Bytes(Bytes(16, 0xAB)));
  map.Put(-2, CborValue::Int(-70000));
  const Bytes bytes = Encoded(map);
  CborValue back;
  ASSERT_EQ(Decode(bytes, &back), CborStatus::kOk);
  EXPECT_EQ(Encoded(back), bytes);
  ASSERT_NE(back.Find(2), nullptr);
  EXPECT_TRUE(back.Find(2)->Find("hmac-secret")->IsTrue());
  int64_t v = 0;
  ASSERT_TRUE(back.Find(-2)->AsInt(&v));
  EXPECT_EQ(v, -70000);
  // Non-minimal heads are unambiguous and accepted.
  ASSERT_EQ(Decode(Hex("1900 05"), &back), CborStatus::kOk);
  EXPECT_EQ(back.Number(), 5u);
}

TEST(CborDecode, RefusesMalformedInputWithItsReason) {
  struct Case {
    const char* hex;
    CborStatus status;
  } cases[] = {
      {"", CborStatus::kEmpty},
      {"18", CborStatus::kTruncated},
      {"1a0000", CborStatus::kTruncated},
      {"43 0102", CborStatus::kTruncated},
      {"5b ffffffffffffffff 00", CborStatus::kTruncated},
      {"82 01", CborStatus::kTruncated},
      {"9b ffffffffffffffff", CborStatus::kTruncated},
      {"bb 8000000000000000 01", CborStatus::kTruncated},
      {"01 02", CborStatus::kTrailingBytes},
      {"5f 41 00 ff", CborStatus::kIndefiniteLength},
      {"9f ff", CborStatus::kIndefiniteLength},
      {"1c", CborStatus::kReservedAdditional},
      {"c2 41 01", CborStatus::kTagNotSupported},
      {"f9 3c00", CborStatus::kSimpleNotSupported},
      {"f7", CborStatus::kSimpleNotSupported},
      {"62 c328", CborStatus::kInvalidUtf8},
      {"62 c081", CborStatus::kInvalidUtf8},           // overlong
      {"63 eda080", CborStatus::kInvalidUtf8},         // surrogate
      {"a1 41 00 01", CborStatus::kKeyNotSupported},   // byte-string key
      {"a1 80 01", CborStatus::kKeyNotSupported},      // array key
      {"a2 01 02 01 03", CborStatus::kDuplicateKey},
      {"a2 6161 01 6161 02", CborStatus::kDuplicateKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(Hex(c.hex)), c.status) << c.hex;
    EXPECT_STRNE(CborStatusDescription(c.status), "unknown status");
  }
}

TEST(CborDecode, LimitsDepthItemsAndSize) {
  CborLimits limits;
  limits.maxDepth = 2;
  EXPECT_EQ(Decode(Hex("81 81 01"), nullptr, limits), CborStatus::kOk);
  EXPECT_EQ(Decode(Hex("81 81 81 01"), nullptr, limits), CborStatus::kTooDeep);
  // A deep nest of the default limits ends with its reason, not the stack.
  EXPECT_EQ(Decode(Bytes(100000, 0x81)), CborStatus::kTooLarge);
  EXPECT_EQ(Decode(Bytes(5000, 0x81)), CborStatus::kTooDeep);

  limits = CborLimits();
  limits.maxItems = 3;
  EXPECT_EQ(Decode(Hex("82 01 02"), nullptr, limits), CborStatus::kOk);
  EXPECT_EQ(Decode(Hex("83 01 02 03"), nullptr, limits), CborStatus::kTooManyItems);

  limits = CborLimits();
  limits.maxBytes = 4;
  EXPECT_EQ(Decode(Hex("43 010203"), nullptr, limits), CborStatus::kOk);
  EXPECT_EQ(Decode(Hex("44 01020304"), nullptr, limits), CborStatus::kTooLarge);
}

TEST(CborDecode, PrefixLeavesTheRest) {
  const Bytes bytes = Hex("a1 01 02 ff ee");
  CborValue value;
  size_t consumed = 0;
  ASSERT_EQ(DecodeCborPrefix(bytes.data(), bytes.size(), &value, &consumed), CborStatus::kOk);
  EXPECT_EQ(consumed, 3u);
  EXPECT_TRUE(value.IsMap());
}

}  // namespace
