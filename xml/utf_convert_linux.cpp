// Linux has no system UTF-8 code page conversion to match; the library's
// own conversion is the implementation.
#include "xml/utf_convert.h"

#include "xml/utf_convert_portable.h"

namespace Marklet {

std::u16string Utf8ToUtf16(std::string_view utf8) { return PortableUtf8ToUtf16(utf8); }

std::string Utf16ToUtf8(std::u16string_view utf16) { return PortableUtf16ToUtf8(utf16); }

}  // namespace Marklet
