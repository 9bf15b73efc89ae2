#include "xml/escape.h"

#include <cstdint>
#include <cstring>

#include "common/utf8.h"
#include "xml/marklet.h"

namespace Marklet {
namespace {

// True for the bytes EscapeText may change.
inline bool NeedsEscape(char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

struct Entity {
  std::string_view text;
  char replacement;
};

constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};

// If `rest` (which starts with '&') begins with one of the four entities,
// stores its replacement and length.
bool MatchEntity(std::string_view rest, char& replacement, size_t& length) {
  for (const Entity& e : kEntities) {
    if (rest.compare(0, e.text.size(), e.text) == 0) {
      replacement = e.replacement;
      length = e.text.size();
      return true;
    }
  }
  return false;
}


// If `rest` (which starts with '&') begins with "&#digits;" or "&#xhex;"
// naming a Unicode scalar value other than zero, stores it and the
// reference's length. Any number of digits (leading zeros included) is
// read; a value above U+10FFFF is not a character, so such a reference
// is left as it stands however many digits it has.
bool MatchNumericReference(std::string_view rest, uint32_t& codePoint, size_t& length) {
  if (rest.size() < 4 || rest[1] != '#') return false;
  size_t i = 2;
  const bool hex = rest[i] == 'x';
  if (hex) ++i;
  const size_t digitsStart = i;
  uint32_t value = 0;
  bool tooLarge = false;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Once past U+10FFFF the value only grows; stop adding so it cannot wrap.
    if (!tooLarge) value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) tooLarge = true;
  }
  if (i == digitsStart || i >= rest.size() || rest[i] != ';') return false;
  if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
  codePoint = value;
  length = i + 1;
  return true;
}

template <bool kValueForm>
void AppendUnescapedImpl(std::string& out, std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) {
      out.append(text.data() + start, text.size() - start);
      return;
    }
    out.append(text.data() + start, amp - start);
    const std::string_view rest = text.substr(amp);
    char replacement;
    uint32_t codePoint;
    size_t length;
    if (MatchEntity(rest, replacement, length)) {
      out.push_back(replacement);
    } else if (kValueForm && rest.compare(0, 6, "&apos;") == 0) {
      out.push_back('\'');
      length = 6;
    } else if (kValueForm && MatchNumericReference(rest, codePoint, length)) {
      AppendUtf8(out, codePoint);
    } else {
      out.push_back('&');
      length = 1;
    }
    start = amp + length;
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !NeedsEscape(*p)) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    switch (*p) {
      case '&':
        if (p + 1 < end && p[1] == '#') {
          out.push_back('&');
        } else {
          out.append("&amp;");
        }
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.append("&quot;");
        break;
    }
    ++p;
  }
}

void AppendUnescaped(std::string& out, std::string_view text) {
  AppendUnescapedImpl<false>(out, text);
}

void AppendUnescapedValue(std::string& out, std::string_view text) {
  AppendUnescapedImpl<true>(out, text);
}

std::string EscapeText(const char* text) {
  return text ? EscapeText(std::string_view(text)) : std::string();
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendEscaped(out, text);
  return out;
}

std::string UnescapeText(const char* text) {
  return text ? UnescapeText(std::string_view(text)) : std::string();
}

std::string UnescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUnescaped(out, text);
  return out;
}

}  // namespace Marklet
