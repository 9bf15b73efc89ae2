/*
 * Chooses the decoding from the leading bytes. A UTF-8 mark is stripped and the rest is copied. A
 * UTF-16LE mark leads to pairing the remaining bytes into units and converting them. Anything else
 * is copied as it is. A last pass then cuts every branch at its first zero.
 */
#include "xml/text_decode.h"

#include <cstring>

#include "xml/utf_convert.h"

namespace Marklet {

std::string DecodeFileText(std::string_view bytes, bool* cutAtZero) {
  std::string text;
  bool cut = false;
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) {
    text.assign(bytes.data() + 3, bytes.size() - 3);
  } else if (bytes.size() >= 2 && std::memcmp(bytes.data(), "\xFF\xFE", 2) == 0) {
    // Integer division drops an odd last byte: a 7-byte input gives (7 - 2) / 2 = 2 units.
    const size_t units = (bytes.size() - 2) / 2;
    std::u16string wide(units, u'\0');
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 2);
    for (size_t k = 0; k < units; ++k) {
      // Low byte first: FF FE 41 00 gives the unit 0x0041.
      wide[k] = static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
    }
    const size_t zero = wide.find(u'\0');
    if (zero != std::u16string::npos) {
      wide.resize(zero);
      cut = true;
    }
    text = Utf16ToUtf8(wide);
  } else {
    text.assign(bytes.data(), bytes.size());
  }
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    text.resize(zero);
    cut = true;
  }
  if (cutAtZero != nullptr) *cutAtZero = cut;
  return text;
}

}  // namespace Marklet
