#include "settings/policy.h"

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

// Host characters the endpoint may hold: names, IPv4 and bracketed IPv6
// addresses, a port. Anything else (spaces, user info, a query) is refused.
bool IsHostCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'.' || c == u'-' || c == u':' || c == u'[' || c == u']';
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
  for (size_t i = hostStart; i < pathStart; ++i)
    if (!IsHostCharacter(url[i])) return false;
  return true;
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
