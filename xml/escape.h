// Appending forms of the escaping rules, used by the serialiser and the
// parser to avoid temporary strings.
#pragma once

#include <string>
#include <string_view>

namespace Marklet {

// Appends `text` to `out` escaped as EscapeText does.
void AppendEscaped(std::string& out, std::string_view text);

// Appends `text` to `out` unescaped as UnescapeText does.
void AppendUnescaped(std::string& out, std::string_view text);

// Appends `text` to `out` unescaped for a parsed attribute value or text
// run: as UnescapeText, and in the same single pass &apos; and well-formed
// numeric character references (&#65; &#x41;) of a Unicode scalar value
// other than zero become their UTF-8 bytes, so text written by other XML
// writers reads back as they meant it.
void AppendUnescapedValue(std::string& out, std::string_view text);

}  // namespace Marklet
