// Windows: the UTF-16 path goes to the wide-character C runtime directly.
#include <cstdio>

#include "common/wide.h"
#include "crypto/file_open.h"

namespace keycrypto {

std::FILE* OpenFileForReading(const char16_t* path) { return _wfopen(AsWide(path), L"rb"); }

}  // namespace keycrypto
