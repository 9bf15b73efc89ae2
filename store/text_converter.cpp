#include "store/text_converter.h"

#include "common/secure_wipe.h"
#include "xml/utf_convert.h"

#ifdef _WIN32
#include <oleauto.h>
#endif

TextConverter::TextConverter(const char* utf8) {
  if (utf8 != nullptr) utf8_ = utf8;
  FromUtf8();
}

TextConverter::TextConverter(const std::string& utf8) : utf8_(utf8) { FromUtf8(); }

TextConverter::TextConverter(const char16_t* utf16) {
  if (utf16 != nullptr) utf16_ = utf16;
  FromUtf16();
}

TextConverter::TextConverter(const std::u16string& utf16) : utf16_(utf16) { FromUtf16(); }

#ifdef _WIN32
TextConverter::TextConverter(const wchar_t* utf16)
    : TextConverter(reinterpret_cast<const char16_t*>(utf16)) {}

TextConverter::TextConverter(const std::wstring& utf16)
    : TextConverter(std::u16string(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size())) {}
#endif

TextConverter::~TextConverter() {
#ifdef _WIN32
  if (bstr_ != nullptr) {
    SecureWipe(bstr_, SysStringByteLen(bstr_));
    SysFreeString(bstr_);
  }
#endif
  // Wipe the whole capacity: earlier contents may sit past the current size.
  utf8_.resize(utf8_.capacity());
  SecureWipe(&utf8_[0], utf8_.size());
  utf16_.resize(utf16_.capacity());
  SecureWipe(&utf16_[0], utf16_.size() * sizeof(char16_t));
}

void TextConverter::FromUtf8() {
  // Conversions stop at the first zero, as C strings do.
  utf8_.resize(std::char_traits<char>::length(utf8_.c_str()));
  utf16_ = Marklet::Utf8ToUtf16(utf8_);
#ifdef _WIN32
  bstr_ = SysAllocStringLen(Wide(), static_cast<UINT>(utf16_.size()));
#endif
}

void TextConverter::FromUtf16() {
  utf16_.resize(std::char_traits<char16_t>::length(utf16_.c_str()));
  utf8_ = Marklet::Utf16ToUtf8(utf16_);
#ifdef _WIN32
  bstr_ = SysAllocStringLen(Wide(), static_cast<UINT>(utf16_.size()));
#endif
}
