// The library's UTF-8 <-> UTF-16 conversions are the shared ones of
// common/utf_convert.h, under the library's own names.
#pragma once

#include "common/utf_convert.h"

namespace Marklet {

using ostrel::Utf16ToUtf8;
using ostrel::Utf8ToUtf16;

}  // namespace Marklet
