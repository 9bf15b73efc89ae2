// Turning the bytes of a file into the UTF-8 text the parser reads.
#pragma once

#include <string>
#include <string_view>

namespace Marklet {

// Decodes a whole file: after EF BB BF the rest is UTF-8; after FF FE the
// rest is UTF-16LE (an odd last byte is dropped, ill-formed units become
// U+FFFD) and is converted to UTF-8; anything else is taken as UTF-8
// unchanged. The result ends before the first zero byte; `cutAtZero`, when
// not null, is set to whether a zero cut it short.
std::string DecodeFileText(std::string_view bytes, bool* cutAtZero = nullptr);

}  // namespace Marklet
