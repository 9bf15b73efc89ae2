#include "update/image_headers.h"

#include <cstring>
#include <vector>

namespace update {
namespace {

constexpr size_t kNewHeaderOffsetField = 0x3c;  // IMAGE_DOS_HEADER.e_lfanew
constexpr size_t kFileHeaderSize = 20;          // IMAGE_FILE_HEADER
constexpr size_t kOptionalHeader64Size = 240;   // IMAGE_OPTIONAL_HEADER64
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr size_t kImageBaseField = 24;     // in the optional header, 8 bytes
constexpr size_t kSizeOfHeadersField = 60;  // in the optional header, 4 bytes

uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Where the optional header starts, or 0 when the bytes hold no complete
// PE32+ file and optional header.
size_t OptionalHeaderOffset(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < kNewHeaderOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
  const size_t peOffset = Little32(bytes + kNewHeaderOffsetField);
  if (peOffset > size || size - peOffset < 4 + kFileHeaderSize + kOptionalHeader64Size) return 0;
  if (std::memcmp(bytes + peOffset, "PE\0\0", 4) != 0) return 0;
  const size_t optional = peOffset + 4 + kFileHeaderSize;
  const uint16_t magic = static_cast<uint16_t>(bytes[optional] | bytes[optional + 1] << 8);
  return magic == kPe32PlusMagic ? optional : 0;
}

}  // namespace

uint32_t Pe64HeadersSize(const uint8_t* bytes, size_t size) {
  const size_t optional = OptionalHeaderOffset(bytes, size);
  if (optional == 0) return 0;
  const uint32_t headers = Little32(bytes + optional + kSizeOfHeadersField);
  // The headers must at least hold the optional header read above.
  if (headers < optional + kOptionalHeader64Size || headers > size) return 0;
  return headers;
}

bool SameImageHeaders(const uint8_t* file, size_t fileSize, const uint8_t* image, size_t imageSize) {
  const uint32_t headers = Pe64HeadersSize(image, imageSize);
  if (headers == 0 || Pe64HeadersSize(file, fileSize) != headers) return false;
  const size_t optional = OptionalHeaderOffset(image, imageSize);
  if (OptionalHeaderOffset(file, fileSize) != optional) return false;
  std::vector<uint8_t> a(file, file + headers), b(image, image + headers);
  std::memset(a.data() + optional + kImageBaseField, 0, 8);
  std::memset(b.data() + optional + kImageBaseField, 0, 8);
  return a == b;
}

}  // namespace update
