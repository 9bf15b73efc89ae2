// An answer's body as it arrives in pieces: never more than the request can
// return, and complete only when it is as long as the answer announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace update {

class AnswerBody {
 public:
  // `limit`: the most bytes the request can return; `announced`: the
  // answer's Content-Length, when it has one.
  // An announced length within the limit is reserved at once, so the body
  // is never copied while it grows.
  AnswerBody(uint64_t limit, bool hasLength, uint64_t announced);

  // False when the announced length alone is over the limit: nothing need
  // be read.
  bool AnnouncedWithinLimit() const { return !hasLength || announced <= limit; }
  // Appends a piece; false (and the body dropped) when it would pass the
  // limit.
  bool Append(const uint8_t* data, size_t size);
  // At the end of the answer: false when the body is not as long as
  // announced (cut short, or longer).
  bool Complete() const { return !hasLength || bytes.size() == announced; }
  std::vector<uint8_t>& Bytes() { return bytes; }

 private:
  uint64_t limit;
  bool hasLength;
  uint64_t announced;
  std::vector<uint8_t> bytes;
};

// True when a Content-Encoding header value means no encoding: empty or
// "identity" in any letter case.
bool IsIdentityEncoding(const std::u16string& value);

}  // namespace update
