// The portable conversion (common/utf_convert_portable.h) under the
// library's names, for the tests that hold it against the system one.
#pragma once

#include "common/utf_convert_portable.h"

namespace Marklet {

using ostrel::PortableUtf16ToUtf8;
using ostrel::PortableUtf8ToUtf16;

}  // namespace Marklet
