// Exact bytes of element and document serialisation.
#include <gtest/gtest.h>

#include "xml/marklet.h"
#include "xml/tests/test_util.h"

namespace Marklet {
namespace {

using testing::kDefaultDeclaration;
using testing::Serialized;

// A childless root is written as "<e />" with no line break after it.
TEST(DocumentSerialize, NewDocumentIsDeclarationAndBareRootWithoutLineBreak) {
  XMLDocument doc;
  EXPECT_EQ(doc.Serialize(), kDefaultDeclaration + "<e />");
}

// A childless child is written without a line break, so "</e>" follows it on the same line, and
// only the root's end tag gets CRLF.
TEST(DocumentSerialize, RootWithOneEmptyChildPutsChildAndEndTagOnOneLine) {
  XMLDocument doc;
  doc.GetRootElement().FindElement("users", true);
  EXPECT_EQ(doc.Serialize(), kDefaultDeclaration + "<e>\r\n\t<users /></e>\r\n");
}

// The declaration comes first, then the DOCTYPE, then each comment, each on its own line. Comment
// text is not escaped.
TEST(DocumentSerialize, DocTypeAndPrologCommentsFollowTheDeclaration) {
  XMLDocument doc;
  doc.GetDocType().SetValue("html");
  doc.GetPrologComments().push_back(std::make_shared<XMLComment>("one"));
  doc.GetPrologComments().push_back(std::make_shared<XMLComment>("a<b"));
  doc.GetHeader().standalone.SetValue("no");
  EXPECT_EQ(doc.Serialize(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
            "<!DOCTYPE html>\r\n<!--one-->\r\n<!--a<b-->\r\n<e />");
}

// With attributes, "/>" follows the last quote directly, while an element with none gets " />".
// Depth 2 gives two leading tabs.
TEST(ElementSerialize, AttributesOnlyEndWithSlashDirectlyAfterLastQuote) {
  XMLElement e("u");
  e.AddVariable("d", "x");
  e.AddVariable("k", "it's");
  EXPECT_EQ(Serialized(e), "<u d=\"x\" k=\"it's\"/>\r\n");
  EXPECT_EQ(Serialized(e, false, 2), "\t\t<u d=\"x\" k=\"it's\"/>\r\n");
}

// The create call with an empty default adds p once, and it is written as p="".
TEST(ElementSerialize, MissingAttributeReadThroughFindVariableIsWrittenEmpty) {
  XMLElement e("u");
  e.AddVariable("d", "1");
  auto created = e.FindVariable("p", true, "");
  ASSERT_TRUE(created);
  EXPECT_EQ(e.FindVariable("p", true, ""), created);
  EXPECT_EQ(e.GetVariables().size(), 2u);
  EXPECT_EQ(Serialized(e), "<u d=\"1\" p=\"\"/>\r\n");
}

// When not raw, "&", "<", ">" and '"' are escaped in names and values. A character reference such
// as "&#10;" is kept as written, while "&x" becomes "&amp;x". Raw writes the stored text
// unchanged.
TEST(ElementSerialize, EscapesNamesAndValuesUnlessRaw) {
  XMLElement e("a&b");
  e.AddVariable("n\"", "<&#10;&x>");
  EXPECT_EQ(Serialized(e), "<a&amp;b n&quot;=\"&lt;&#10;&amp;x&gt;\"/>\r\n");
  EXPECT_EQ(Serialized(e, true), "<a&b n\"=\"<&#10;&x>\"/>\r\n");
}

// Items with slot n are written before child n at the element's own indent, one tab at depth 1.
// Items with slot 2, the child count, come after the last child, in list order with
// kAfterLastChild items.
TEST(ElementSerialize, ItemsStandBeforeTheirChildWithTheElementsOwnIndent) {
  XMLElement e("r");
  e.AddElement(XMLElement("c0"));
  e.AddElement(XMLElement("c1"));
  e.AddCData("d1", 1);
  e.AddComment("m1", 1);
  e.AddContent("t1 <", 1);
  e.AddContent("t0", 0);
  e.AddContent("end", kAfterLastChild);
  e.AddComment("two", 2);
  e.AddContent("lost", 3);  // beyond the last slot: not written
  EXPECT_EQ(Serialized(e, true, 1),
            "\t<r>\r\n"
            "\tt0\r\n"
            "\t\t<c0 />"
            "\tt1 &lt;\r\n"
            "\t<!--m1-->\r\n"
            "\t<![CDATA[d1]]>\r\n"
            "\t\t<c1 />"
            "\tend\r\n"
            "\t<!--two-->\r\n"
            "\t</r>\r\n");
}

// With no children, slot 0 is the end slot, so all three items come out in list order.
TEST(ElementSerialize, EndSlotKeepsListOrderOfMinusOneAndChildCount) {
  XMLElement e("r");
  e.AddContent("a", 0);
  e.AddContent("b", kAfterLastChild);
  e.AddContent("c", 0);
  EXPECT_EQ(Serialized(e), "<r>\r\na\r\nb\r\nc\r\n</r>\r\n");
}

// Each level adds one tab. A childless child ends without CRLF, so the next line's tabs follow "<w
// />" directly.
TEST(ElementSerialize, NestedElementsIndentOneTabPerLevel) {
  XMLDocument doc;
  auto users = doc.GetRootElement().FindElement("users", true);
  auto u = users->FindElement("u", true);
  u->AddVariable("d", "D");
  users->FindElement("v", true)->FindElement("w", true);
  EXPECT_EQ(doc.Serialize(), kDefaultDeclaration +
                                 "<e>\r\n"
                                 "\t<users>\r\n"
                                 "\t\t<u d=\"D\"/>\r\n"
                                 "\t\t<v>\r\n"
                                 "\t\t\t<w />"
                                 "\t\t</v>\r\n"
                                 "\t</users>\r\n"
                                 "</e>\r\n");
}

// When not raw, content escapes "<" and '"'. Comment, CDATA and DOCTYPE text are written unescaped
// inside their own delimiters.
TEST(ItemSerialize, EachKindHasItsOwnForm) {
  EXPECT_EQ(XMLContent("a<\"b").Serialize(false), "a&lt;&quot;b");
  EXPECT_EQ(XMLContent("a<\"b").Serialize(true), "a<\"b");
  EXPECT_EQ(XMLVariable("n", "v\"").Serialize(false), "n=\"v&quot;\"");
  EXPECT_EQ(XMLComment("a<b").Serialize(false), "<!--a<b-->");
  EXPECT_EQ(XMLCData("a<b").Serialize(false), "<![CDATA[a<b]]>");
  EXPECT_EQ(XMLDocType("x [<!ENTITY a \"b\">]").Serialize(false),
            "<!DOCTYPE x [<!ENTITY a \"b\">]>");
}

TEST(ItemSerialize, DerivedItemInAListIsWrittenThroughItsOwnForm) {
  XMLElement e("r");
  // The list holds shared pointers to the base item type, so a comment can be pushed into the
  // contents list. The expected output shows it written in comment form.
  e.GetContents().push_back(std::make_shared<XMLComment>("c"));
  EXPECT_EQ(Serialized(e), "<r>\r\n<!--c-->\r\n</r>\r\n");
}

}  // namespace
}  // namespace Marklet
