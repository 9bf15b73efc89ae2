// Escaping and unescaping of text.
#include <gtest/gtest.h>

#include "xml/marklet.h"

namespace Marklet {
namespace {

// Checks EscapeText and UnescapeText: a table that must round-trip both ways, null input, a single
// decoding pass, references that are left alone and embedded zero bytes. Per the table, only &, <,
// > and the double quote are escaped, and an ampersand followed by '#' is left as it is.
struct EscapeCase {
  const char* plain;
  const char* escaped;
};

const EscapeCase kEscapeCases[] = {
    {"", ""},
    {"plain text", "plain text"},
    {"&<>\"&#65;", "&amp;&lt;&gt;&quot;&#65;"},
    {"it's", "it's"},
    {"a&b", "a&amp;b"},
    {"&", "&amp;"},
    {"&#", "&#"},
    {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    {"tab\there\r\n", "tab\there\r\n"},
};

TEST(Escape, TableRoundTrips) {
  for (const auto& c : kEscapeCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(EscapeText(c.plain), c.escaped);
    EXPECT_EQ(UnescapeText(c.escaped), c.plain);
  }
}

TEST(Escape, NullGivesEmpty) {
  EXPECT_EQ(EscapeText(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(UnescapeText(static_cast<const char*>(nullptr)), "");
}

TEST(Unescape, SinglePassNeverDecodesItsOwnOutput) {
  EXPECT_EQ(UnescapeText("&amp;lt;"), "&lt;");
  EXPECT_EQ(UnescapeText("&amp;amp;"), "&amp;");
}

TEST(Unescape, OtherReferencesStayAsTheyAre) {
  // Only the four references that EscapeText produces are decoded. &apos;, numeric references,
  // unknown names and references without their ';' pass through unchanged.
  EXPECT_EQ(UnescapeText("&apos;&#65;&#x41;&nbsp;&"), "&apos;&#65;&#x41;&nbsp;&");
  EXPECT_EQ(UnescapeText("&am"), "&am");
  EXPECT_EQ(UnescapeText("x&gt"), "x&gt");
}

TEST(Unescape, EmbeddedZeroBytesAreKept) {
  const std::string text("a\0&lt;b", 7);
  EXPECT_EQ(UnescapeText(std::string_view(text)), std::string("a\0<b", 4));
}

}  // namespace
}  // namespace Marklet
