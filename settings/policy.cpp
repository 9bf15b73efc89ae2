#include "settings/policy.h"

#include <cstdint>

#include "common/diagnostics.h"

namespace ostrel::settings {

namespace {

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithIgnoringCase(const std::u16string& text, const std::u16string& lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
    if (LowerAscii(text[i]) != lowerPrefix[i]) return false;
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetterOrDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The endpoint's host and port: a name or IPv4 address (letters, digits,
// '.' and '-', with at least one letter or digit) or a bracketed IPv6
// address (hex digits, ':' and '.', with at least one hex digit), then
// optionally ':' and a port of 1 to 65535. Anything else (spaces, user info,
// a host made of punctuation only, an empty port) is refused.
bool IsHostAndPort(const std::u16string& authority) {
  size_t hostEnd = 0;
  bool named = false;
  if (!authority.empty() && authority[0] == u'[') {
    hostEnd = authority.find(u']');
    if (hostEnd == std::u16string::npos) return false;
    for (size_t i = 1; i < hostEnd; ++i) {
      if (IsHexDigit(authority[i])) {
        named = true;
      } else if (authority[i] != u':' && authority[i] != u'.') {
        return false;
      }
    }
    ++hostEnd;
  } else {
    hostEnd = authority.find(u':');
    if (hostEnd == std::u16string::npos) hostEnd = authority.size();
    for (size_t i = 0; i < hostEnd; ++i) {
      if (IsLetterOrDigit(authority[i])) {
        named = true;
      } else if (authority[i] != u'.' && authority[i] != u'-') {
        return false;
      }
    }
  }
  if (!named) return false;
  if (hostEnd == authority.size()) return true;
  if (authority[hostEnd] != u':') return false;
  const size_t digits = authority.size() - hostEnd - 1;
  if (digits == 0 || digits > 5) return false;
  uint32_t port = 0;
  for (size_t i = hostEnd + 1; i < authority.size(); ++i) {
    if (!IsDigit(authority[i])) return false;
    port = port * 10 + static_cast<uint32_t>(authority[i] - u'0');
  }
  return port >= 1 && port <= 65535;
}

}  // namespace

bool IsUsableUpdateEndpoint(const std::u16string& url) {
  size_t hostStart = 0;
  if (StartsWithIgnoringCase(url, u"https://")) {
    hostStart = 8;
  } else if (StartsWithIgnoringCase(url, u"http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  const std::u16string path = u"/update/u.php";
  if (url.size() <= hostStart + path.size()) return false;
  const size_t pathStart = url.size() - path.size();
  if (url.compare(pathStart, path.size(), path) != 0) return false;
  return IsHostAndPort(url.substr(hostStart, pathStart - hostStart));
}

Policy InterpretPolicy(const PolicyValues& values) {
  Policy policy;
  if (values.updateEndpoint) {
    if (IsUsableUpdateEndpoint(*values.updateEndpoint)) {
      policy.updateEndpoint = *values.updateEndpoint;
    } else {
      OSTREL_REPORT_EVENT("policy UpdateEndpoint is not an http(s) URL ending in /update/u.php; ignored");
    }
  }
  policy.selfUpdateDisabled = values.disableSelfUpdate.value_or(0) != 0;
  return policy;
}

std::u16string ChooseUpdateEndpoint(const Policy& policy, const std::u16string& builtIn) {
  return policy.updateEndpoint.empty() ? builtIn : policy.updateEndpoint;
}

}  // namespace ostrel::settings
