// UTF-8 <-> UTF-16 conversion of whole texts (zero units included).
// Invalid input is not an error: every maximal ill-formed UTF-8 subsequence
// and every unpaired surrogate becomes U+FFFD, as the Windows UTF-8 code
// page conversion does.
#pragma once

#include <string>
#include <string_view>

namespace Marklet {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace Marklet
