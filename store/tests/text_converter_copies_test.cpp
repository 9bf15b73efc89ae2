// TextConverter leaves no copy of its text in freed memory: an instrumented
// global allocator looks into every block as it is freed, and can make the
// n-th allocation fail so that the paths out of a failed construction are
// looked at too. (This program replaces operator new and delete, so it is
// a test program of its own.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "store/text_converter.h"

namespace {

struct Watch {
  bool active = false;
  const void* patterns[2] = {};
  size_t patternSizes[2] = {};
  int copiesFound = 0;
  long failAt = 0;  // 1-based number of the allocation to refuse; 0: none
  long allocations = 0;
};
Watch g_watch;

bool Holds(const unsigned char* block, size_t size, const void* pattern, size_t patternSize) {
  if (patternSize == 0 || size < patternSize) return false;
  for (size_t i = 0; i + patternSize <= size; ++i) {
    if (std::memcmp(block + i, pattern, patternSize) == 0) return true;
  }
  return false;
}

// Each block carries its size in front of it.
constexpr size_t kHeader = 16;

void* Allocate(size_t size) {
  if (g_watch.active && ++g_watch.allocations == g_watch.failAt) throw std::bad_alloc();
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) throw std::bad_alloc();
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  size_t size;
  std::memcpy(&size, raw, sizeof size);
  if (g_watch.active) {
    for (int k = 0; k < 2; ++k) {
      if (Holds(raw + kHeader, size, g_watch.patterns[k], g_watch.patternSizes[k])) {
        ++g_watch.copiesFound;
      }
    }
  }
  std::free(raw);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

// A password long enough to live outside any inline string buffer.
const char kSecret8[] = "Correct-Horse-Battery-Staple-\xC3\xA9-0123456789";
const char16_t kSecret16[] = u"Correct-Horse-Battery-Staple-\u00E9-0123456789";

template <typename Input>
int CopiesLeftBy(const Input& input, long failAt, bool& threw) {
  g_watch = Watch();
  g_watch.patterns[0] = kSecret8;
  g_watch.patternSizes[0] = sizeof kSecret8 - 1;
  g_watch.patterns[1] = kSecret16;
  g_watch.patternSizes[1] = sizeof kSecret16 - sizeof(char16_t);
  g_watch.failAt = failAt;
  g_watch.active = true;
  threw = false;
  try {
    TextConverter converter(input);
    EXPECT_EQ(converter.Utf8(), kSecret8);
    EXPECT_EQ(converter.Utf16(), kSecret16);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  g_watch.active = false;
  return g_watch.copiesFound;
}

template <typename Input>
void ExpectNoCopies(const Input& input, const char* form) {
  SCOPED_TRACE(form);
  bool threw = false;
  EXPECT_EQ(CopiesLeftBy(input, 0, threw), 0);
  EXPECT_FALSE(threw);
  // Refuse each allocation in turn until construction no longer needs the
  // refused one.
  for (long failAt = 1; failAt < 20; ++failAt) {
    SCOPED_TRACE(failAt);
    EXPECT_EQ(CopiesLeftBy(input, failAt, threw), 0);
    if (!threw) break;
  }
}

TEST(TextConverterCopies, NoFreedBlockHoldsTheText) {
  // The inputs are made before the watch starts and outlive it.
  const std::string narrow(kSecret8);
  const std::u16string wide16(kSecret16);
  ExpectNoCopies(kSecret8, "UTF-8 C text");
  ExpectNoCopies(narrow, "UTF-8 string");
  ExpectNoCopies(kSecret16, "UTF-16 C text");
  ExpectNoCopies(wide16, "UTF-16 string");
#ifdef _WIN32
  const std::wstring wide(reinterpret_cast<const wchar_t*>(kSecret16));
  ExpectNoCopies(wide, "wide string");
  ExpectNoCopies(wide.c_str(), "wide C text");
#endif
}

// The instrument itself finds a copy left in freed memory.
TEST(TextConverterCopies, InstrumentSeesAnUnwipedCopy) {
  g_watch = Watch();
  g_watch.patterns[0] = kSecret8;
  g_watch.patternSizes[0] = sizeof kSecret8 - 1;
  g_watch.active = true;
  {
    std::string copy(kSecret8);
    // Keeps the compiler from leaving the allocation out.
    asm volatile("" : : "g"(copy.data()) : "memory");
  }
  g_watch.active = false;
  EXPECT_EQ(g_watch.copiesFound, 1);
}

}  // namespace
