#pragma once

#include <string>
#include <string_view>

#include "common/wiped_string.h"

#ifdef _WIN32
#include <wtypes.h>  // BSTR
#endif

// One text in its UTF-8 and UTF-16 forms (and, on Windows, a BSTR copy of the
// UTF-16 form), built from either form with the other converted through the
// UTF-8 code page. A null input gives empty texts; a string object is taken
// up to its first zero. The converter owns its buffers, each allocated once
// at its full size (up to 3 bytes of UTF-8 per UTF-16 unit) and converted
// into directly, so no temporary ever holds the text; every buffer is wiped
// before it is freed, also when construction fails (a converted text may be
// a password). Construction throws std::bad_alloc when memory runs out.
class TextConverter {
 public:
  explicit TextConverter(const char* utf8);
  explicit TextConverter(const std::string& utf8);
  explicit TextConverter(const char16_t* utf16);
  explicit TextConverter(const std::u16string& utf16);
#ifdef _WIN32
  explicit TextConverter(const wchar_t* utf16);
  explicit TextConverter(const std::wstring& utf16);
#endif
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // The converter's own buffers, each zero-terminated; valid as long as the
  // converter. Copying them makes a copy the converter cannot wipe.
  const std::string& Utf8() const { return utf8_.get(); }
  const std::u16string& Utf16() const { return utf16_.get(); }
#ifdef _WIN32
  const wchar_t* Wide() const { return reinterpret_cast<const wchar_t*>(utf16_.get().c_str()); }
  // BSTR copy of the UTF-16 form, owned by the converter. Null only when the
  // allocation failed.
  BSTR Bstr() const { return bstr_; }
#endif

 private:
  void FromUtf8(std::string_view utf8);
  void FromUtf16(std::u16string_view utf16);
  void MakeBstr();

  WipedString<char> utf8_;
  WipedString<char16_t> utf16_;
#ifdef _WIN32
  BSTR bstr_ = nullptr;
#endif
};
