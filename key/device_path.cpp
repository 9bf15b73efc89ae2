#include "key/device_path.h"

namespace {

char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool HasNul(const std::u16string& path) { return path.find(u'\0') != std::u16string::npos; }

}  // namespace

bool IsHidInterfacePath(const std::u16string& path) noexcept {
  static const char16_t kPrefix[] = u"\\\\?\\hid#";
  constexpr size_t kPrefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (path.size() <= kPrefixLength || HasNul(path)) return false;
  for (size_t i = 0; i < kPrefixLength; ++i)
    if (LowerAscii(path[i]) != kPrefix[i]) return false;
  return true;
}

bool IsHidrawNodePath(const std::u16string& path) noexcept {
  static const char16_t kPrefix[] = u"/dev/hidraw";
  constexpr size_t kPrefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  constexpr size_t kMaxDigits = 5;
  if (path.size() <= kPrefixLength || path.size() > kPrefixLength + kMaxDigits) return false;
  if (path.compare(0, kPrefixLength, kPrefix) != 0) return false;
  for (size_t i = kPrefixLength; i < path.size(); ++i)
    if (path[i] < u'0' || path[i] > u'9') return false;
  return true;
}
