/*
 * Each constructor stores the form of text it receives and fills the other by converting it; the
 * default and null-pointer cases leave both empty.
 */
#include "xml/dual_string.h"

#include "xml/utf_convert.h"

namespace Marklet {
namespace {

template <typename Char>
std::basic_string_view<Char> UpToFirstZero(const std::basic_string<Char>& text) {
  // Cuts at the first zero unit or keeps the whole text: "ab\0cd" gives "ab".
  const size_t zero = text.find(Char(0));
  return std::basic_string_view<Char>(text.data(), zero == text.npos ? text.size() : zero);
}

}  // namespace

DualString::DualString(const char* utf8Text) {
  if (utf8Text == nullptr) return;
  utf8 = utf8Text;
  utf16 = Utf8ToUtf16(utf8);
}

DualString::DualString(const char16_t* utf16Text) {
  if (utf16Text == nullptr) return;
  utf16 = utf16Text;
  utf8 = Utf16ToUtf8(utf16);
}

DualString::DualString(const std::string& utf8Text) : utf8(UpToFirstZero(utf8Text)) {
  utf16 = Utf8ToUtf16(utf8);
}

DualString::DualString(const std::u16string& utf16Text) : utf16(UpToFirstZero(utf16Text)) {
  utf8 = Utf16ToUtf8(utf16);
}

}  // namespace Marklet
