// The library's own UTF-8 <-> UTF-16 conversion. It is the implementation
// of Utf8ToUtf16/Utf16ToUtf8 on Linux and is built on Windows too, so the
// tests there can hold it against the system conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// Same contract as Utf8ToUtf16 / Utf16ToUtf8 in utf_convert.h.
std::u16string PortableUtf8ToUtf16(std::string_view utf8);
std::string PortableUtf16ToUtf8(std::u16string_view utf16);
// Same contract as the buffer forms in utf_convert.h.
size_t PortableUtf8ToUtf16(std::string_view utf8, char16_t* out) noexcept;
size_t PortableUtf16ToUtf8(std::u16string_view utf16, char* out) noexcept;

}  // namespace ostrel
