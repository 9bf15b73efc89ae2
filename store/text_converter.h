#pragma once

#include <string>

#ifdef _WIN32
#include <wtypes.h>  // BSTR
#endif

// One text in its UTF-8 and UTF-16 forms (and, on Windows, a BSTR copy of the
// UTF-16 form), built from either form with the other converted through the
// UTF-8 code page. A null input gives empty texts. The converter owns its
// buffers; they are wiped when it is destroyed (a converted text may be a
// password), and the BSTR is freed with it.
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

  const std::string& Utf8() const { return utf8_; }
  const std::u16string& Utf16() const { return utf16_; }
#ifdef _WIN32
  // Zero-terminated wide form, valid as long as the converter.
  const wchar_t* Wide() const { return reinterpret_cast<const wchar_t*>(utf16_.c_str()); }
  // BSTR copy of the UTF-16 form, owned by the converter. Null only when the
  // allocation failed.
  BSTR Bstr() const { return bstr_; }
#endif

 private:
  void FromUtf8();
  void FromUtf16();

  std::string utf8_;
  std::u16string utf16_;
#ifdef _WIN32
  BSTR bstr_ = nullptr;
#endif
};
