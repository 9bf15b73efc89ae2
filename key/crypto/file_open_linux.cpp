// Linux: file names are bytes; the UTF-16 path is converted to UTF-8.
#include <string>

#include "common/utf8.h"
#include "key/crypto/file_open.h"

namespace keycrypto {
namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::FILE* OpenFileForReading(const char16_t* path) { return std::fopen(ToUtf8(path).c_str(), "rb"); }

}  // namespace keycrypto
