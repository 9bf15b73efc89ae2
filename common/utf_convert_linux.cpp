// Linux has no system UTF-8 code page conversion to match; the library's
// own conversion is the implementation.
#include "common/utf_convert.h"

#include "common/utf_convert_portable.h"

namespace ostrel {

std::u16string Utf8ToUtf16(std::string_view utf8) { return PortableUtf8ToUtf16(utf8); }

std::string Utf16ToUtf8(std::u16string_view utf16) { return PortableUtf16ToUtf8(utf16); }

size_t Utf8ToUtf16(std::string_view utf8, char16_t* out) noexcept {
  return PortableUtf8ToUtf16(utf8, out);
}

size_t Utf16ToUtf8(std::u16string_view utf16, char* out) noexcept {
  return PortableUtf16ToUtf8(utf16, out);
}

}  // namespace ostrel
