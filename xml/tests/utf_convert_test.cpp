// UTF-8 <-> UTF-16 conversion: valid text both ways, and the replacement
// of ill-formed input by U+FFFD. On Windows the same table checks the
// system conversion and the library's own one against each other.
#include <gtest/gtest.h>

#include "xml/dual_string.h"
#include "xml/utf_convert.h"
#include "xml/utf_convert_portable.h"

namespace Marklet {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

const std::u16string R = u"\uFFFD";

const Utf8Case kValid[] = {
    {"empty", "", u""},
    {"ascii", "users.xml", u"users.xml"},
    {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
    {"four-byte", "\xF0\x9F\x94\x91", u"\U0001F511"},
    {"limits", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
    {"zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

const Utf8Case kInvalid[] = {
    {"lone continuation", "a\x80z", u"a" + R + u"z"},
    {"lead without continuation", "\xC3z", R + u"z"},
    {"truncated at end", "a\xE6\x97", u"a" + R},
    {"truncated four-byte then ascii", "\xF0\x9F\x94z", R + u"z"},
    {"overlong two-byte", "\xC0\xAF", R + R},
    {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
    {"encoded surrogate", "\xED\xA0\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"invalid lead bytes", "\xF5\xFE\xFF", R + R + R},
    {"broken then valid", "\xE6\x97\xC3\xA9", R + u"\u00E9"},
};

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

const Utf16Case kUnpaired[] = {
    {"lone high at end", u"a\xD83D", "a\xEF\xBF\xBD"},
    {"lone low", u"\xDC00z", "\xEF\xBF\xBDz"},
    {"high then ascii", u"\xD83Dz", "\xEF\xBF\xBDz"},
    {"two highs then low", u"\xD83D\xD83D\xDD11", "\xEF\xBF\xBD\xF0\x9F\x94\x91"},
    {"reversed pair", u"\xDD11\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(UtfConvert, ValidTextBothWays) {
  for (const auto& c : kValid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(PortableUtf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(PortableUtf16ToUtf8(c.utf16), c.utf8);
  }
}

// The library's own conversion replaces each maximal ill-formed subpart
// with one U+FFFD. The system conversion on Windows may group the bytes
// differently; it must still replace them and keep the text around them.
TEST(UtfConvert, IllFormedUtf8BecomesReplacementCharacters) {
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PortableUtf8ToUtf16(c.utf8), c.utf16);
    const std::u16string converted = Utf8ToUtf16(c.utf8);
#ifdef _WIN32
    EXPECT_NE(converted.find(u'\uFFFD'), std::u16string::npos);
    EXPECT_EQ(converted.front() == u'a', c.utf16.front() == u'a');
#else
    EXPECT_EQ(converted, c.utf16);
#endif
  }
}

TEST(UtfConvert, UnpairedSurrogatesBecomeReplacementCharacters) {
  for (const auto& c : kUnpaired) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(PortableUtf16ToUtf8(c.utf16), c.utf8);
  }
}

bool IsWellFormed(std::string_view text) {
  return PortableUtf8ToUtf16(text).find(u'\uFFFD') == std::u16string::npos;
}

TEST(UtfConvert, EveryShortSequenceAgreesWithTheSystemFormWhenWellFormed) {
  // Exhaustive over two bytes and a trailing letter: the conversion in use
  // (the system's on Windows) and the library's own give the same units for
  // well-formed text, and both mark ill-formed text with U+FFFD.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char bytes[3] = {static_cast<char>(a), static_cast<char>(b), 'z'};
      const std::string_view text(bytes, 3);
      const std::u16string converted = Utf8ToUtf16(text);
      if (IsWellFormed(text)) {
        ASSERT_EQ(converted, PortableUtf8ToUtf16(text)) << a << " " << b;
        ASSERT_EQ(Utf16ToUtf8(converted), text) << a << " " << b;
      } else {
        ASSERT_NE(converted.find(u'\uFFFD'), std::u16string::npos) << a << " " << b;
      }
    }
  }
}

TEST(UtfConvert, EveryUnitPairAgreesWithTheSystemForm) {
  const char16_t samples[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                              0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF};
  for (char16_t a : samples) {
    for (char16_t b : samples) {
      const char16_t units[3] = {a, b, u'z'};
      const std::u16string_view text(units, 3);
      ASSERT_EQ(Utf16ToUtf8(text), PortableUtf16ToUtf8(text)) << int(a) << " " << int(b);
    }
  }
}

TEST(DualString, EitherFormGivesTheOther) {
  const DualString fromNarrow("C:\\Users\\J\xC3\xB6rg");
  EXPECT_EQ(fromNarrow.GetUtf16(), u"C:\\Users\\J\u00F6rg");
  const DualString fromWide(u"C:\\\u65E5");
  EXPECT_EQ(fromWide.GetUtf8(), "C:\\\xE6\x97\xA5");
  const DualString none(static_cast<const char*>(nullptr));
  EXPECT_TRUE(none.GetUtf8().empty());
  EXPECT_TRUE(none.GetUtf16().empty());
  const DualString noneWide(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(noneWide.GetUtf8().empty());
}

TEST(DualString, TextEndsAtItsFirstZero) {
  const DualString narrow(std::string("ab\0cd", 5));
  EXPECT_EQ(narrow.GetUtf8(), "ab");
  EXPECT_EQ(narrow.GetUtf16(), u"ab");
  const DualString wide(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(wide.GetUtf16(), u"ab");
  EXPECT_EQ(wide.GetUtf8(), "ab");
}

}  // namespace
}  // namespace Marklet
