// UTF-8 <-> UTF-16 conversion of whole texts (zero units included).
// Invalid input is not an error: every maximal ill-formed UTF-8 subsequence
// and every unpaired surrogate becomes U+FFFD, as the Windows UTF-8 code
// page conversion does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The same conversions into a buffer of the caller, with no allocation, for
// texts that must leave no copy behind (passwords). `out` has room for
// utf8.size() units, or for 3 * utf16.size() bytes; nothing is terminated.
// Return the number of units or bytes written.
size_t Utf8ToUtf16(std::string_view utf8, char16_t* out) noexcept;
size_t Utf16ToUtf8(std::u16string_view utf16, char* out) noexcept;

}  // namespace ostrel
