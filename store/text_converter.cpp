#include "store/text_converter.h"

#include <string_view>

#include "common/secure_wipe.h"
#include "common/utf_convert.h"

#ifdef _WIN32
#include <oleauto.h>
#endif

namespace {

template <typename Char>
std::basic_string_view<Char> UpToFirstZero(std::basic_string_view<Char> text) {
  const size_t zero = text.find(Char(0));
  return zero == text.npos ? text : text.substr(0, zero);
}

}  // namespace

TextConverter::TextConverter(const char* utf8) {
  FromUtf8(utf8 != nullptr ? std::string_view(utf8) : std::string_view());
}

TextConverter::TextConverter(const std::string& utf8) {
  FromUtf8(UpToFirstZero(std::string_view(utf8)));
}

TextConverter::TextConverter(const char16_t* utf16) {
  FromUtf16(utf16 != nullptr ? std::u16string_view(utf16) : std::u16string_view());
}

TextConverter::TextConverter(const std::u16string& utf16) {
  FromUtf16(UpToFirstZero(std::u16string_view(utf16)));
}

#ifdef _WIN32
TextConverter::TextConverter(const wchar_t* utf16)
    : TextConverter(reinterpret_cast<const char16_t*>(utf16)) {}

TextConverter::TextConverter(const std::wstring& utf16) {
  // Read in place: a converted copy of the argument would be a copy of the text.
  FromUtf16(UpToFirstZero(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size())));
}
#endif

TextConverter::~TextConverter() {
#ifdef _WIN32
  if (bstr_ != nullptr) {
    SecureWipe(bstr_, SysStringByteLen(bstr_));
    SysFreeString(bstr_);
  }
#endif
  // utf8_ and utf16_ wipe themselves.
}

// Each buffer is allocated once at its full size and only shrunk after, so
// no block holding the text is ever freed before the holders wipe it.
void TextConverter::FromUtf8(std::string_view utf8) {
  utf8_.get().assign(utf8.data(), utf8.size());
  // One unit per byte at most; the buffer is allocated once and trimmed.
  utf16_.get().resize(utf8.size());
  utf16_.get().resize(ostrel::Utf8ToUtf16(utf8, &utf16_.get()[0]));
  MakeBstr();
}

void TextConverter::FromUtf16(std::u16string_view utf16) {
  utf16_.get().assign(utf16.data(), utf16.size());
  utf8_.get().resize(3 * utf16.size());
  utf8_.get().resize(ostrel::Utf16ToUtf8(utf16, &utf8_.get()[0]));
  MakeBstr();
}

void TextConverter::MakeBstr() {
#ifdef _WIN32
  bstr_ = SysAllocStringLen(Wide(), static_cast<UINT>(utf16_.get().size()));
#endif
}
