#include "common/utf_convert_portable.h"

#include <cstdint>

#include "common/utf8.h"

namespace ostrel {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Number of continuation bytes after lead byte `b`, and the allowed range
// of the first continuation byte (which rules out overlong forms,
// surrogates and code points above U+10FFFF). Returns false for a byte that
// cannot start a sequence.
bool DescribeLead(uint8_t b, int& needed, uint8_t& low, uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b == 0xE0) {
    needed = 2;
    low = 0xA0;
  } else if (b >= 0xE1 && b <= 0xEC) {
    needed = 2;
  } else if (b == 0xED) {
    needed = 2;
    high = 0x9F;
  } else if (b >= 0xEE && b <= 0xEF) {
    needed = 2;
  } else if (b == 0xF0) {
    needed = 3;
    low = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    needed = 3;
  } else if (b == 0xF4) {
    needed = 3;
    high = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace

size_t PortableUtf8ToUtf16(std::string_view utf8, char16_t* out) noexcept {
  char16_t* const begin = out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII are the common case.
    while (i < n && s[i] < 0x80) *out++ = static_cast<char16_t>(s[i++]);
    if (i >= n) break;
    int needed = 0;
    uint8_t low = 0, high = 0;
    if (!DescribeLead(s[i], needed, low, high)) {
      *out++ = kReplacement;
      ++i;
      continue;
    }
    uint32_t codePoint = s[i] & (0x3F >> needed);
    size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= n || s[j] < low || s[j] > high) {
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (s[j] & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    // An incomplete sequence is replaced as a whole; the byte that broke
    // it is looked at again as a possible start. Every unit written stands
    // for at least one byte read (two for a surrogate pair, from four).
    i = j;
    if (!complete) {
      *out++ = kReplacement;
    } else if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(codePoint);
    }
  }
  return static_cast<size_t>(out - begin);
}

size_t PortableUtf16ToUtf8(std::u16string_view utf16, char* out) noexcept {
  char* const begin = out;
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = utf16[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    }
    // At most three bytes per unit: four only for a pair of two units.
    out = PutUtf8(out, c);
  }
  return static_cast<size_t>(out - begin);
}

std::u16string PortableUtf8ToUtf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  out.resize(PortableUtf8ToUtf16(utf8, &out[0]));
  return out;
}

std::string PortableUtf16ToUtf8(std::u16string_view utf16) {
  std::string out(3 * utf16.size(), '\0');
  out.resize(PortableUtf16ToUtf8(utf16, &out[0]));
  return out;
}

}  // namespace ostrel
