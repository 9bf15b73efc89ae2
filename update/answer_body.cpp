#include "update/answer_body.h"

#include <cstdint>
#include <new>

namespace update {

AnswerBody::AnswerBody(uint64_t limit, bool hasLength, uint64_t announced)
    : limit(limit), hasLength(hasLength), announced(announced) {
  if (!hasLength || announced > limit) return;
  try {
    bytes.reserve(static_cast<size_t>(announced));
  } catch (const std::bad_alloc&) {
    // The body grows as it arrives instead.
  }
}

bool AnswerBody::Append(const uint8_t* data, size_t size) {
  if (size > limit - bytes.size()) {
    bytes.clear();
    bytes.shrink_to_fit();
    return false;
  }
  bytes.insert(bytes.end(), data, data + size);
  return true;
}

bool IsIdentityEncoding(const std::u16string& value) {
  if (value.empty()) return true;
  static const char16_t kIdentity[] = u"identity";
  if (value.size() != sizeof kIdentity / sizeof kIdentity[0] - 1) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char16_t c = value[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kIdentity[i]) return false;
  }
  return true;
}

}  // namespace update
