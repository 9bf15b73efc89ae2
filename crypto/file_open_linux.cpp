// Linux: file names are bytes; the UTF-16 path is used as its UTF-8 form.
#include <string>

#include "common/utf_convert.h"
#include "crypto/file_open.h"

namespace keycrypto {

std::FILE* OpenFileForReading(const char16_t* path) {
  return std::fopen(ostrel::Utf16ToUtf8(path).c_str(), "rb");
}

}  // namespace keycrypto
