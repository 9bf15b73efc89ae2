// Base64 values with their CR LF line breaks.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "xml/marklet.h"

namespace Marklet {
namespace {

// Checks the Base64 codec through XMLContent's binary value, through the free functions and
// through the streaming encoder and decoder. The layout table pins where the CR LF breaks fall and
// how the text ends. The known vectors pin the alphabet and the padding. Further cases cover
// skipped characters, padding in mid-stream, short or absent input, piecewise encoding and a large
// round trip.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

struct LayoutCase {
  size_t bytes;
  size_t lineBreaks;
  const char* ending;  // last characters of the text
};

// 54 bytes fill one 72-character line, so 54 ends with a break, while 53, whose last group is
// padded, does not. 2000 bytes give 667 groups, or 2668 characters, hence 37 breaks and a single
// '=' because 2000 mod 3 is 2.
const LayoutCase kLayoutCases[] = {
    {0, 0, ""},       {1, 0, "=="},         {2, 0, "="},          {3, 0, ""},
    {53, 0, "="},     {54, 1, "\r\n"},      {55, 1, "=="},        {108, 2, "\r\n"},
    {2000, 37, "="},  {2347, 43, "="},      {54 * 1000, 1000, "\r\n"},
};

TEST(Base64, LineBreakAfterEvery72CharactersButNotAfterAPaddedGroup) {
  for (const auto& c : kLayoutCases) {
    SCOPED_TRACE(c.bytes);
    const auto data = Bytes(c.bytes, 7);
    XMLContent item;
    item.SetBinaryValue(data.data(), data.size());
    const std::string& text = item.GetValue();
    // Groups round up: 55 bytes give (55 + 2) / 3 = 19 groups of 4 characters.
    const size_t groups = (c.bytes + 2) / 3;
    EXPECT_EQ(text.size(), groups * 4 + c.lineBreaks * 2);
    size_t breaks = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
      ++breaks;
      // Subtracting the CR LF pairs already seen maps each break back to its position in the
      // unbroken text, which must be a multiple of 72. For example, the second break sits at 146,
      // and 146 - 2 = 144.
      EXPECT_EQ((at - (breaks - 1) * 2) % 72, 0u) << at;
    }
    EXPECT_EQ(breaks, c.lineBreaks);
    const std::string ending(c.ending);
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_EQ(item.GetBinaryValue(), data);
  }
}

TEST(Base64, FiftyFiveBytesGiveOneFullLineAndAPaddedGroup) {
  const auto data = Bytes(55);
  XMLContent item;
  item.SetBinaryValue(data.data(), data.size());
  const std::string& text = item.GetValue();
  ASSERT_EQ(text.size(), 72u + 2 + 4);
  EXPECT_EQ(text.substr(72, 2), "\r\n");
  EXPECT_EQ(text.substr(76), "==");
}

TEST(Base64, KnownVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain, std::strlen(c.plain)), c.encoded);
    const auto decoded = Base64Decode(c.encoded, std::strlen(c.encoded));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
  }
}

TEST(Base64, DecoderSkipsForeignCharactersAndCountsThem) {
  Base64Decoder decoder;
  const std::string text = " Zm9v\r\nYm\tFy !";
  decoder.Code(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  decoder.Finish();
  EXPECT_EQ(std::string(decoder.GetBytes().begin(), decoder.GetBytes().end()), "foobar");
  // The six skipped characters are the two spaces, CR, LF, TAB and the '!'.
  EXPECT_EQ(decoder.GetSkippedCount(), 6u);
}

TEST(Base64, PaddingEndsAGroupAndDecodingGoesOn) {
  // Each '=' closes its group, and decoding carries on with the next group, so "f" is followed by
  // "fo".
  const std::string text = "Zg==Zm8=";
  const auto decoded = Base64Decode(text.data(), text.size());
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "ffo");
}

TEST(Base64, UnpaddedTailAndEmptyInput) {
  auto decoded = Base64Decode("Zm8", 3);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "fo");
  EXPECT_TRUE(Base64Decode("", 0).empty());
  EXPECT_TRUE(Base64Decode(nullptr, 5).empty());
  // A single character carries only six bits, less than one byte, so nothing comes out.
  EXPECT_TRUE(Base64Decode("Z", 1).empty());
}

TEST(Base64, EncoderFedInPiecesMatchesOneCall) {
  const auto data = Bytes(500, 3);
  Base64Encoder encoder;
  size_t at = 0;
  // The steps add up to 500, and most of them cut the input inside a 3-byte group, so the encoder
  // has to carry leftover bytes from one call to the next.
  for (size_t step : {1u, 2u, 5u, 7u, 100u, 385u}) {
    encoder.Code(data.data() + at, step);
    at += step;
  }
  encoder.Finish();
  EXPECT_EQ(encoder.GetText(), Base64Encode(data.data(), data.size()));
}

TEST(Base64, LargeValuesAreNotCutShort) {
  // The byte values wrap every 256, so the data runs through every byte value many times.
  const auto data = Bytes(200000, 1);
  XMLContent item;
  item.SetBinaryValue(data.data(), data.size());
  EXPECT_EQ(item.GetBinaryValue(), data);
}

}  // namespace
}  // namespace Marklet
