// A program file is the running image only when its PE headers are the
// mapped ones, the relocated ImageBase aside.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "update/image_headers.h"

namespace {

using update::Pe64HeadersSize;
using update::SameImageHeaders;

constexpr size_t kPe = 0x80;                  // e_lfanew
constexpr size_t kOptional = kPe + 4 + 20;    // optional header
constexpr size_t kImageBase = kOptional + 24;
constexpr size_t kSizeOfHeaders = kOptional + 60;
constexpr uint32_t kHeaders = 0x400;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PE32+ header block of kHeaders bytes with a section table's worth of
// varied bytes after the optional header.
std::vector<uint8_t> Headers() {
  std::vector<uint8_t> b(kHeaders);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3c, kPe);
  b[kPe] = 'P';
  b[kPe + 1] = 'E';
  b[kPe + 2] = 0;
  b[kPe + 3] = 0;
  b[kOptional] = 0x0b;
  b[kOptional + 1] = 0x02;
  Put32(b, kSizeOfHeaders, kHeaders);
  return b;
}

TEST(ImageHeaders, OnlyTheSameHeadersMatchWithTheImageBaseAside) {
  const std::vector<uint8_t> image = Headers();
  ASSERT_EQ(Pe64HeadersSize(image.data(), image.size()), kHeaders);
  struct Case {
    const char* what;
    size_t at;  // the byte changed in the file's copy (SIZE_MAX: none)
    bool same;
  } cases[] = {
      {"the same bytes", SIZE_MAX, true},
      {"relocated: another ImageBase", kImageBase + 2, true},
      {"the ImageBase's last byte", kImageBase + 7, true},
      {"the byte before the ImageBase", kImageBase - 1, false},
      {"the byte after the ImageBase", kImageBase + 8, false},
      {"the time stamp of the file header", kPe + 8, false},
      {"the section table's last byte", kHeaders - 1, false},
      {"the DOS stub", 0x40, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = image;
    if (c.at != SIZE_MAX) file[c.at] ^= 0x5a;
    EXPECT_EQ(SameImageHeaders(file.data(), file.size(), image.data(), image.size()), c.same) << c.what;
  }
  std::vector<uint8_t> longer = image;
  longer.resize(kHeaders + 100, 0xee);  // what follows the headers is not compared
  EXPECT_TRUE(SameImageHeaders(longer.data(), longer.size(), image.data(), image.size()));
}

TEST(ImageHeaders, NoCompleteHeaderBlockNeverMatches) {
  const std::vector<uint8_t> image = Headers();
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
  } cases[] = {
      {"no MZ", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"no PE signature", [](std::vector<uint8_t>& b) { b[kPe + 2] = 1; }},
      {"PE32, not PE32+", [](std::vector<uint8_t>& b) { b[kOptional] = 0x0b, b[kOptional + 1] = 0x01; }},
      {"e_lfanew past the end", [](std::vector<uint8_t>& b) { Put32(b, 0x3c, 0xfffffff0u); }},
      {"e_lfanew leaves no room for the headers", [](std::vector<uint8_t>& b) { Put32(b, 0x3c, kHeaders - 100); }},
      {"SizeOfHeaders past the bytes", [](std::vector<uint8_t>& b) { Put32(b, kSizeOfHeaders, kHeaders + 1); }},
      {"SizeOfHeaders inside the optional header", [](std::vector<uint8_t>& b) { Put32(b, kSizeOfHeaders, 64); }},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(kHeaders - 1); }},
      {"nothing", [](std::vector<uint8_t>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = image;
    c.change(changed);
    EXPECT_EQ(Pe64HeadersSize(changed.data(), changed.size()), 0u) << c.what;
    EXPECT_FALSE(SameImageHeaders(changed.data(), changed.size(), image.data(), image.size())) << c.what;
    EXPECT_FALSE(SameImageHeaders(changed.data(), changed.size(), changed.data(), changed.size())) << c.what;
  }
  EXPECT_FALSE(SameImageHeaders(nullptr, 0, image.data(), image.size()));
}

}  // namespace
