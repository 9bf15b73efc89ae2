// The parts of the file seam that need no system call.
#include "common/file_replace.h"

#include "common/diagnostics.h"
#include "common/file_replace_system.h"

#include <new>

namespace ostrel {

bool IsTemporaryOf(std::u16string_view name, std::u16string_view targetName) noexcept {
  if (targetName.empty() || name.size() <= targetName.size() ||
      name.substr(0, targetName.size()) != targetName) {
    return false;
  }
  std::u16string_view rest = name.substr(targetName.size());
  if (rest == u".new") return true;
  // ".<8 hex digits>.new"
  if (rest.size() != 1 + 8 + 4 || rest[0] != u'.' || rest.substr(9) != u".new") return false;
  for (size_t i = 1; i < 9; ++i) {
    const char16_t c = rest[i];
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    if (!hex) return false;
  }
  return true;
}

ReadResult ReadWholeFile(const std::u16string& path, std::string& out, size_t maxBytes) noexcept {
  out.clear();
  try {
    return SystemReadWholeFile(path, out, maxBytes);
  } catch (const std::bad_alloc&) {
    out.clear();
    OSTREL_REPORT_EVENT("out of memory");
    return ReadResult::Failed;
  }
}

bool ReplaceFileContents(const std::u16string& path, const std::vector<std::string_view>& pieces,
                         const ReplaceOptions& options) noexcept {
  try {
    return SystemReplaceFileContents(path, pieces, options);
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_EVENT("out of memory");
    return false;
  }
}

ReadResult ReadAll(size_t knownSize, size_t maxBytes, std::string& out,
                   const std::function<long long(char*, size_t)>& read) {
  out.resize(knownSize);
  size_t have = 0;
  char more[4096];
  while (true) {
    // Past the size seen at the start, the file grew while it was read.
    const bool full = have == out.size();
    char* into = full ? more : &out[have];
    const long long got = read(into, full ? sizeof more : out.size() - have);
    if (got < 0) {
      out.clear();
      return ReadResult::Failed;
    }
    if (got == 0) break;
    const size_t count = static_cast<size_t>(got);
    if (full) {
      if (count > maxBytes - have) {
        out.clear();
        OSTREL_REPORT_EVENT("file grew beyond the size limit while read");
        return ReadResult::TooLarge;
      }
      out.append(more, count);
    }
    have += count;
  }
  out.resize(have);
  return ReadResult::Read;
}

}  // namespace ostrel
