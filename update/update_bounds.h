// What one update pass may spend, each bound checked before the bytes are
// read, inflated or written. A bound crossed ends the pass as any bad answer
// does: a line on the diagnostics channel, no temporary file left.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest program file an update may bring (the manager is under 2 MB);
// a build setting (OSTREL_UPDATE_MAX_FILE_BYTES, update/CMakeLists.txt).
#ifndef OSTREL_UPDATE_MAX_FILE_BYTES
#define OSTREL_UPDATE_MAX_FILE_BYTES 67108864
#endif

namespace update {

constexpr uint64_t kMaxFileBytes = OSTREL_UPDATE_MAX_FILE_BYTES;
// The digest answer: a few elements of 40 digits each.
constexpr uint64_t kMaxDigestAnswerBytes = 8192;
// The largest signature file accepted (the comparator's buffer).
constexpr uint64_t kMaxSignatureBytes = 3200000;
// What a zip answer may hold beyond its items' data: per item a local
// header and a central entry with a name of at most 260 UTF-8 characters of
// 3 bytes, and once the end record with the longest comment.
constexpr uint64_t kZipItemOverhead = 2 * (46 + 3 * 260) + 64;
constexpr uint64_t kZipEndOverhead = 22 + 65535;

// The most bytes a zip answer of `items` items of at most `itemBytes` each
// may hold; saturates instead of wrapping.
constexpr uint64_t ZipAnswerLimit(uint64_t items, uint64_t itemBytes) {
  const uint64_t perItem = itemBytes + kZipItemOverhead;
  if (items != 0 && perItem > (UINT64_MAX - kZipEndOverhead) / items) return UINT64_MAX;
  return items * perItem + kZipEndOverhead;
}

}  // namespace update
