// A text held both as UTF-8 and as UTF-16, built from either form.
#pragma once

#include <string>

namespace Marklet {

class DualString {
 public:
  DualString() = default;
  // Takes the text up to its terminating zero; null gives empty texts.
  explicit DualString(const char* utf8Text);
  explicit DualString(const char16_t* utf16Text);
  // Takes the text up to its first zero unit, as the C-string forms do.
  explicit DualString(const std::string& utf8Text);
  explicit DualString(const std::u16string& utf16Text);

  const std::string& GetUtf8() const { return utf8; }
  const std::u16string& GetUtf16() const { return utf16; }

 private:
  std::string utf8;
  std::u16string utf16;
};

}  // namespace Marklet
