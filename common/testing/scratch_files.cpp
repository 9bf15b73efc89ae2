/*
 * Holds the test helpers shared by both platforms: joining a name onto a scratch folder's path,
 * the UTF-8 and UTF-16 conversions, which forward to the library's own, and UTF-16LE bytes for
 * test files.
 */
#include "common/testing/scratch_files.h"

#include <algorithm>

#include "common/utf_convert.h"

namespace testsupport {

std::u16string ScratchFolder::File(const std::u16string& name) const {
#ifdef _WIN32
  return path_ + u"\\" + name;
#else
  return path_ + u"/" + name;
#endif
}

// Goes through the UTF-16 form, so both forms join a name the same way.
std::string ScratchFolder::File8(const std::string& name) const {
  return ToUtf8(File(ToUtf16(name)));
}

std::string ToUtf8(const std::u16string& text) { return ostrel::Utf16ToUtf8(text); }
std::u16string ToUtf16(const std::string& text) { return ostrel::Utf8ToUtf16(text); }

// Writes each unit low byte first: "é" (U+00E9) gives 0xE9 0x00.
std::string Utf16LeBytes(const std::string& utf8) {
  std::string bytes;
  for (char16_t unit : ToUtf16(utf8)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace testsupport
