// The parser: what each construct turns into, statuses, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "xml/marklet.h"
#include "xml/parser.h"
#include "xml/tests/dump.h"
#include "xml/tests/test_util.h"

namespace Marklet {
namespace {

using testing::Dump;
using testing::ParseInto;

// One row: the input text, the status Parse is expected to return (0 when parsing succeeds, -2, -3
// or -4 in the failing rows), and the expected Dump of the root afterwards.
struct ParseCase {
  const char* name;
  const char* text;
  int status;
  const char* tree;  // Dump of the root afterwards
};

// As read off the rows, Dump writes attributes as @name=value, and a text run in quotes followed
// by @ and its slot, with - meaning after the last child. Comments start with !, CDATA sits in
// brackets and children in braces. Failing rows keep whatever tree was built before the failure,
// for example r{x} for the unterminated comment. A failure before any element leaves the default
// root "e".
const ParseCase kParseCases[] = {
    {"empty input", "", 0, "e"},
    {"empty element", "<r/>", 0, "r"},
    {"empty element with space", "<r />", 0, "r"},
    {"start and end tag", "<r></r>", 0, "r"},
    {"attributes", "<r a=\"1\" b=\"x y\">t</r>", 0, "r @a=1 @b=x y \"t\"@-"},
    {"text positions", "<r>a<x/>b<y/>c</r>", 0, "r \"a\"@0 \"b\"@1 \"c\"@-{x, y}"},
    {"leading whitespace dropped, trailing kept", "<r>\r\n  a b  </r>", 0, "r \"a b  \"@-"},
    {"whitespace between elements dropped", "<r>\r\n\t<x />\r\n\t<y a=\"1\"/>\r\n</r>\r\n", 0,
     "r{x, y @a=1}"},
    {"end tag name is not checked", "<r><x></y>t</r>", 0, "r \"t\"@-{x}"},
    {"start tag directly followed by />", "<r><x/></r>", 0, "r{x}"},
    {"element name trimmed", "<r\t\n>x</r>", 0, "r \"x\"@-"},
    {"unterminated comment keeps what was read", "<r><x/><!-- abc", -4, "r{x}"},
    {"unterminated CDATA", "<r><![CDATA[abc", -4, "r"},
    {"CDATA outside the root", "<![CDATA[x]]><r/>", -4, "e"},
    {"two = without a value", "<r a=b=\"1\"/>", -3, "r"},
    {"value without name", "<r \"1\"/>", 0, "r"},
    {"unterminated start tag", "<r a=\"1", 0, "r"},
    {"unterminated element", "<r><x>text", 0, "r{x}"},
    {"comments and CDATA", "<!--p--><r><!--c--><x/><![CDATA[a<b]]></r>", 0,
     "r !c@0 [a<b]@1{x}"},
    {"predefined entities in values and text", "<r a=\"&lt;&amp;&quot;&gt;'\">&amp;lt;</r>", 0,
     "r @a=<&\">' \"&lt;\"@-"},
    {"numeric references in values and text",
     "<r a=\"x&#13;&#10;y&#x41;&#0;&#xD800;&#;\">&#233;&apos;&#1114112;</r>", 0,
     "r @a=x\r\nyA&#0;&#xD800;&#; \"\xC3\xA9'&#1114112;\"@-"},
    {"attribute names are unescaped, element names are not", "<a&amp;b c&amp;d=\"1\"/>", 0,
     "a&amp;b @c&d=1"},
    {"whitespace inside a value is kept", "<r a=\"  x \" b=\"\r\n\t\"/>", 0, "r @a=  x  @b=\r\n\t"},
    {"markup characters inside a value", "<r a=\"<>=/>\"/>", 0, "r @a=<>=/>"},
    {"text between = and the quote is dropped", "<r a= junk\"v\"/>", 0, "r @a=v"},
    {"single-quoted values", "<r a='1' b='x \"y\" &apos;z&apos;' c=\"it's\"/>", 0,
     "r @a=1 @b=x \"y\" 'z' @c=it's"},
    {"single-quoted value holding markup", "<r a='<\"/>'>t</r>", 0, "r @a=<\"/> \"t\"@-"},
    {"references beyond U+10FFFF stay as written, leading zeros do not matter",
     "<r a=\"&#x100000041;&#000000065;\"/>", 0, "r @a=&#x100000041;A"},
    {"/> inside text closes the element", "<r>a/>b</r>", 0, "ab/r"},
    {"DOCTYPE opened inside another", "<!DOCTYPE a <!DOCTYPE b><r/>", -2, "e"},
    {"text before a comment is kept", "<r>text<!--c--></r>", 0, "r \"text\"@0 !c@0"},
    {"CDATA and comment text is unescaped", "<r><![CDATA[&lt;]]><!--&amp;--></r>", 0,
     "r !&@0 [<]@0"},
};

// Each row goes through both entry points, Parse and ParseDocumentBytewise, and both must give the
// same status and the same tree.
TEST(Parser, TableOfConstructs) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.name);
    XMLDocument doc;
    EXPECT_EQ(ParseInto(doc, c.text), c.status);
    EXPECT_EQ(Dump(doc.GetRootElement()), c.tree);
    XMLDocument bytewise;
    EXPECT_EQ(ParseDocumentBytewise(bytewise, c.text, std::strlen(c.text)), c.status);
    EXPECT_EQ(Dump(bytewise.GetRootElement()), c.tree);
  }
}

// Every element's parentIdentity names the element that holds it, and
// identities are unique, so the open-element stack that closes elements
// finds the same parent as a search of the tree by identity would.
TEST(Parser, ParentIdentitiesNameTheHoldingElement) {
  const std::string text =
      "<r><a><b/><c><d/></c></a><e>t<f/></e></x><g/></r><h><i/></h>";
  XMLDocument doc;
  ASSERT_EQ(ParseInto(doc, text), 0);
  // The root's identity is in the set from the start, so a child that reused it would fail the
  // insert below.
  std::set<uint64_t> seen{doc.GetRootElement().GetIdentity()};
  // An explicit stack walks the tree once per element, and every child is checked against the
  // element it was found in.
  std::vector<const XMLElement*> stack{&doc.GetRootElement()};
  size_t count = 0;
  while (!stack.empty()) {
    const XMLElement* e = stack.back();
    stack.pop_back();
    for (const auto& child : e->GetChildren()) {
      EXPECT_EQ(child->GetParentIdentity(), e->GetIdentity()) << child->GetName();
      EXPECT_TRUE(seen.insert(child->GetIdentity()).second) << child->GetName();
      stack.push_back(child.get());
      ++count;
    }
  }
  // Eight elements: a, b, c, d, e, f, h and i.
  EXPECT_EQ(count, 8u);
  // "</x>" closes the root; "x>" then stays pending and "<g/>" and "</r>"
  // reopen the root, so their text ends up in its name.
  EXPECT_EQ(Dump(doc.GetRootElement()), "/r{a{b, c{d}}, e \"t\"@0{f}, h{i}}");
}

// A failing row expects the defaults 1.0, UTF-8 and yes, so these rows also show that an error
// leaves the header unchanged.
struct HeaderCase {
  const char* text;
  int status;
  const char* version;
  const char* encoding;
  const char* standalone;
};

// The rows show several things. An unknown attribute such as foo is ignored, and missing fields
// keep their defaults. A second declaration or a stray "?>" gives -2. A doubled "=" gives -3.
// Single quotes are accepted and may hold a double quote.
const HeaderCase kHeaderCases[] = {
    {"<?xml version=\"1.1\" encoding=\"UTF-16\" standalone=\"no\" ?><r/>", 0, "1.1", "UTF-16",
     "no"},
    {"<?xml version=\"2\" foo=\"bar\"?><r/>", 0, "2", "UTF-8", "yes"},
    {"<?xml version=\"1.0\"?><?xml version=\"2\"?><r/>", -2, "1.0", "UTF-8", "yes"},
    {"?><r/>", -2, "1.0", "UTF-8", "yes"},
    // "?>" ends the declaration even inside a quoted value.
    {"<?xml version=\"1.0\" encoding=\"a?>b\"?>", -2, "1.0", "UTF-8", "yes"},
    {"<?xml version==\"3\"?>", -3, "1.0", "UTF-8", "yes"},
    {"<?xml version='1.0' encoding='utf-8'?>\n<r/>", 0, "1.0", "utf-8", "yes"},
    {"<?xml version=\"1.0\" encoding='UTF-16' standalone='no' ?><r/>", 0, "1.0", "UTF-16", "no"},
    {"<?xml version='1\"0'?><r/>", 0, "1\"0", "UTF-8", "yes"},
};

TEST(Parser, DeclarationSetsTheHeader) {
  for (const auto& c : kHeaderCases) {
    SCOPED_TRACE(c.text);
    XMLDocument doc;
    EXPECT_EQ(ParseInto(doc, c.text), c.status);
    EXPECT_EQ(doc.GetHeader().version.GetValue(), c.version);
    EXPECT_EQ(doc.GetHeader().encoding.GetValue(), c.encoding);
    EXPECT_EQ(doc.GetHeader().standalone.GetValue(), c.standalone);
  }
}

// RootClosed tells a document read to the end of its root element from one
// cut short, which otherwise parse alike with status 0.
TEST(Parser, RootClosedOnlyWhenTheRootElementEnds) {
  struct Case {
    const char* text;
    bool closed;
  };
  // Only the first two inputs read the root's end. A line break after it still counts as closed.
  // "<r/><s>" opens another top-level element that never ends, so the document is not closed.
  for (const Case& c : {Case{"<r/>", true}, Case{"<r><u a='1'/></r>\r\n", true},
                        Case{"", false}, Case{"<?xml version='1.0'?>", false},
                        Case{"<r><u a='1'/>", false}, Case{"<r><u a='1", false},
                        Case{"<r/><s>", false}, Case{"random bytes", false}}) {
    SCOPED_TRACE(c.text);
    XMLDocument doc;
    ParseInto(doc, c.text);
    EXPECT_EQ(doc.RootClosed(), c.closed);
    XMLDocument bytewise;
    ParseDocumentBytewise(bytewise, c.text, std::strlen(c.text));
    EXPECT_EQ(bytewise.RootClosed(), c.closed);
  }
}

// Comments before and after the root all go into the prolog list, in order and with their inner
// spaces kept. The DOCTYPE value is the text after the keyword.
TEST(Parser, DocTypeAndPrologComments) {
  XMLDocument doc;
  EXPECT_EQ(ParseInto(doc, "<!--a--><!DOCTYPE users><!-- b --><r/><!--after-->"), 0);
  EXPECT_EQ(doc.GetDocType().GetValue(), "users");
  ASSERT_EQ(doc.GetPrologComments().size(), 3u);
  EXPECT_EQ(doc.GetPrologComments()[0]->GetValue(), "a");
  EXPECT_EQ(doc.GetPrologComments()[1]->GetValue(), " b ");
  EXPECT_EQ(doc.GetPrologComments()[2]->GetValue(), "after");
  XMLDocument twice;
  // A second DOCTYPE gives -2.
  EXPECT_EQ(ParseInto(twice, "<!DOCTYPE a><!DOCTYPE b><r/>"), -2);
}

// The children of both top-level elements, x and y, end up in the one root.
TEST(Parser, SecondTopLevelElementGoesIntoTheSameRoot) {
  XMLDocument doc;
  EXPECT_EQ(ParseInto(doc, "<a><x/></a><b><y/></b>"), 0);
  ASSERT_EQ(doc.GetRootElement().GetChildren().size(), 2u);
  EXPECT_EQ(doc.GetRootElement().GetChildren()[1]->GetName(), "y");
}

TEST(Parser, TextNeedNotBeZeroTerminated) {
  const std::string text = "<r a=\"1\"/>trailing";
  XMLDocument doc;
  // Ten bytes cover exactly `<r a="1"/>`, so "trailing" is never read.
  EXPECT_EQ(doc.Parse(text.data(), 10), 0);
  EXPECT_EQ(Dump(doc.GetRootElement()), "r @a=1");
}

TEST(Parser, DocumentFromMemoryDiscardsTheStatus) {
  const std::string text = "<r><x/><!--";
  // This constructor parses but returns no status, so the tree r{x} read before the unterminated
  // comment is all that shows the failure.
  XMLDocument doc(text.data(), text.size());
  EXPECT_EQ(Dump(doc.GetRootElement()), "r{x}");
}

// A document with every kind of item survives a write and a read.
TEST(Parser, WrittenFormReadsBackToTheSameDocument) {
  XMLDocument doc;
  doc.GetHeader().standalone.SetValue("no");
  doc.GetDocType().SetValue("users");
  doc.GetPrologComments().push_back(std::make_shared<XMLComment>(" users file "));
  XMLElement& root = doc.GetRootElement();
  root.SetName("root");
  // The backslashes, "?" and "&" must all survive escaping.
  root.FindVariable("hid", true)->SetValue("\\\\?\\hid#vid_1050&pid_0120#7&1b6d7b02");
  auto users = root.FindElement("users", true);
  for (int i = 0; i < 3; ++i) {
    auto u = users->AddElement(XMLElement("u"));
    // Non-ASCII bytes, "&", angle brackets and both quote kinds in one value.
    u->FindVariable("d", true)->SetValue("DOM\xC3\x89IN & <co> \"q\" 'a'");
    u->FindVariable("u", true)->SetValue("user" + std::to_string(i));
    std::vector<uint8_t> secret(2000 + i);
    // The cast wraps k * 7 + i modulo 256, so each user's bytes differ.
    for (size_t k = 0; k < secret.size(); ++k) secret[k] = static_cast<uint8_t>(k * 7 + i);
    u->FindVariable("p", true)->SetBinaryValue(secret.data(), secret.size());
    // Created without a value, so it is written with an empty value and read back that way.
    u->FindVariable("empty", true);
    u->FindVariable("spaced", true)->SetValue("  two leading, one trailing ");
  }
  // Slot 1 puts the comment before the second u, and slot 2 puts the CDATA before the third.
  users->AddComment("note", 1);
  users->AddCData("raw <data>", 2);
  root.FindElement("leaf", true);

  const std::string text = doc.Serialize();
  XMLDocument back(text.data(), text.size());
  // Writing the parsed copy must give the same bytes, not only the same tree.
  EXPECT_EQ(back.Serialize(), text);
  EXPECT_EQ(Dump(back.GetRootElement()), Dump(root));
  EXPECT_EQ(back.GetDocType().GetValue(), "users");
  EXPECT_EQ(back.GetHeader().standalone.GetValue(), "no");
  ASSERT_EQ(back.GetPrologComments().size(), 1u);
  // The third user (i = 2) holds 2000 + 2 = 2002 bytes.
  auto p = back.GetRootElement().FindElement("users")->GetChildren()[2]->FindVariable("p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetBinaryValue().size(), 2002u);
}

// Text runs keep the whitespace up to the next tag, so the line break and
// indent that writing adds after a text item become part of it.
TEST(Parser, WrittenTextItemsGainTheFollowingLineBreakAndIndent) {
  XMLElement e("r");
  e.FindElement("x", true);
  e.AddContent("first", 0);
  e.AddContent("last", kAfterLastChild);
  std::string text;
  e.Serialize(text, false, 0);
  XMLDocument back(text.data(), text.size());
  // "first" sits before x, so it gains CRLF and one tab, x's indent at depth 0. "last" gains only
  // the CRLF written before "</r>".
  EXPECT_EQ(Dump(back.GetRootElement()), "r \"first\r\n\t\"@0 \"last\r\n\"@-{x}");
}

}  // namespace
}  // namespace Marklet
