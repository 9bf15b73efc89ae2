#include "store/text_converter.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <oleauto.h>
#endif

namespace {

void ExpectForms(const TextConverter& t, const std::string& utf8, const std::u16string& utf16) {
  EXPECT_EQ(t.Utf8(), utf8);
  EXPECT_EQ(t.Utf16(), utf16);
#ifdef _WIN32
  ASSERT_NE(t.Bstr(), nullptr);
  EXPECT_EQ(SysStringLen(t.Bstr()), utf16.size());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t.Bstr()), SysStringLen(t.Bstr())), utf16);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t.Wide())), utf16);
#endif
}

TEST(TextConverter, EitherFormGivesTheOthers) {
  const std::string utf8 = "Ren\xC3\xA9" "e \xE4\xB8\xAD \xF0\x9F\x98\x80";
  const std::u16string utf16 = u"Ren\u00E9e \u4E2D \U0001F600";
  ExpectForms(TextConverter(utf8.c_str()), utf8, utf16);
  ExpectForms(TextConverter(utf8), utf8, utf16);
  ExpectForms(TextConverter(utf16.c_str()), utf8, utf16);
  ExpectForms(TextConverter(utf16), utf8, utf16);
#ifdef _WIN32
  ExpectForms(TextConverter(reinterpret_cast<const wchar_t*>(utf16.c_str())), utf8, utf16);
  ExpectForms(TextConverter(std::wstring(reinterpret_cast<const wchar_t*>(utf16.c_str()))), utf8, utf16);
#endif
}

TEST(TextConverter, AbsentOrEmptyInputGivesEmptyTexts) {
  ExpectForms(TextConverter(static_cast<const char*>(nullptr)), "", u"");
  ExpectForms(TextConverter(static_cast<const char16_t*>(nullptr)), "", u"");
  ExpectForms(TextConverter(std::string()), "", u"");
}

TEST(TextConverter, StringObjectsStopAtTheirFirstZero) {
  ExpectForms(TextConverter(std::string("ab\0cd", 5)), "ab", u"ab");
  ExpectForms(TextConverter(std::u16string(u"ab\0cd", 5)), "ab", u"ab");
}

// The given form is kept as given; the converted one has U+FFFD for what
// does not convert.
TEST(TextConverter, InvalidInputConvertsToReplacementCharacters) {
  ExpectForms(TextConverter("a\xFF" "b"), "a\xFF" "b", u"a\uFFFDb");
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  ExpectForms(TextConverter(lone), "x\xEF\xBF\xBDy", std::u16string(lone));
}

}  // namespace
