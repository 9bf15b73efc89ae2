// Element and item operations of the document model.
#include <gtest/gtest.h>

#include "xml/marklet.h"
#include "xml/tests/test_util.h"

namespace Marklet {
namespace {

using testing::Serialized;

// A null text name gives the same default name "e" as the default constructor, and no children.
TEST(Element, ConstructionFromTextNameOrNothing) {
  EXPECT_EQ(XMLElement().GetName(), "e");
  EXPECT_EQ(XMLElement("users").GetName(), "users");
  XMLElement cleared(static_cast<const char*>(nullptr));
  EXPECT_EQ(cleared.GetName(), "e");
  EXPECT_TRUE(cleared.GetChildren().empty());
}

// Text that starts with markup is parsed, and the element takes the parsed root's name,
// attributes, children and text runs; "text" after <x/> is a single content item.
TEST(Element, ConstructionFromMarkupTakesTheParsedRoot) {
  XMLElement e("<u d=\"1\"><x/>text</u>");
  EXPECT_EQ(e.GetName(), "u");
  ASSERT_EQ(e.GetVariables().size(), 1u);
  EXPECT_EQ(e.GetVariables()[0]->GetValue(), "1");
  ASSERT_EQ(e.GetChildren().size(), 1u);
  EXPECT_EQ(e.GetChildren()[0]->GetName(), "x");
  ASSERT_EQ(e.GetContents().size(), 1u);
  EXPECT_EQ(e.GetContents()[0]->GetValue(), "text");
}

// A fresh element's parent identity is 0. AddElement stores a new element with its own identity
// rather than b's and records a's identity as its parent. FindElement with create set records the
// parent the same way.
TEST(Element, IdentitiesDifferAndAppendingRecordsTheParent) {
  XMLElement a, b;
  EXPECT_NE(a.GetIdentity(), b.GetIdentity());
  EXPECT_EQ(a.GetParentIdentity(), 0u);
  auto child = a.AddElement(b);
  EXPECT_NE(child->GetIdentity(), b.GetIdentity());
  EXPECT_EQ(child->GetParentIdentity(), a.GetIdentity());
  EXPECT_EQ(a.FindElement("x", true)->GetParentIdentity(), a.GetIdentity());
}

// Names match case-sensitively, so "U" finds nothing. Among duplicates the first is returned. A
// null name returns null even with create set and adds no child. Creating appends at the end, and
// the std::string overload finds the same pointer.
TEST(Element, FindElementReturnsFirstMatchAndCreatesOnlyWhenAsked) {
  XMLElement e("r");
  auto first = e.AddElement(XMLElement("u"));
  e.AddElement(XMLElement("u"));
  EXPECT_EQ(e.FindElement("u"), first);
  EXPECT_EQ(e.FindElement("U"), nullptr);
  EXPECT_EQ(e.GetChildren().size(), 2u);
  EXPECT_EQ(e.FindElement(static_cast<const char*>(nullptr), true), nullptr);
  EXPECT_EQ(e.GetChildren().size(), 2u);
  auto created = e.FindElement("new", true);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->GetName(), "new");
  EXPECT_EQ(e.GetChildren().back(), created);
  EXPECT_EQ(e.FindElement(std::string("new")), created);
}

// The default value is applied only when the variable is created. A later create call with "other"
// returns the existing variable and leaves "dflt" in place.
TEST(Element, FindVariableUsesTheDefaultOnlyWhenCreating) {
  XMLElement e("r");
  EXPECT_EQ(e.FindVariable("a"), nullptr);
  EXPECT_EQ(e.FindVariable(static_cast<const char*>(nullptr), true), nullptr);
  auto a = e.FindVariable("a", true, "dflt");
  EXPECT_EQ(a->GetValue(), "dflt");
  EXPECT_EQ(e.FindVariable("a", true, "other"), a);
  EXPECT_EQ(a->GetValue(), "dflt");
  EXPECT_EQ(e.GetVariables().size(), 1u);
}

// With no variables at all, a null name throws XML_ERROR, and the thrown value is -4.
TEST(Element, GetVariableValueCreatesOrThrows) {
  XMLElement e("r");
  EXPECT_THROW(e.GetVariableValue(nullptr), XML_ERROR);
  try {
    e.GetVariableValue(nullptr);
  } catch (XML_ERROR error) {
    EXPECT_EQ(error, -4);
  }
  // The returned reference is writable, so this creates "k" and stores "v" in it.
  e.GetVariableValue("k") = "v";
  EXPECT_EQ(e.FindVariable("k")->GetValue(), "v");
  // Once variables exist, a null name yields the first variable's value.
  EXPECT_EQ(e.GetVariableValue(nullptr), "v");
  // A missing name is created with an empty value, so the count below becomes 2.
  EXPECT_EQ(e.GetVariableValue("missing"), "");
  EXPECT_EQ(e.GetVariables().size(), 2u);
}

// The copy gets new variable, content and child objects. The copied child's own children are the
// same shared objects, as the grandchild pointer check shows. Position 1 inserts before the second
// child, and 99 is past the end, so it appends.
TEST(Element, AddElementCopiesOneLevelDeepAndInsertsAtPosition) {
  XMLElement source("s");
  source.AddVariable("a", "1");
  source.AddContent("t");
  auto child = source.FindElement("c", true);
  auto grandchild = child->FindElement("g", true);

  XMLElement parent("p");
  parent.AddElement(XMLElement("x"));
  parent.AddElement(XMLElement("y"));
  auto copy = parent.AddElement(source, 1);
  EXPECT_EQ(parent.GetChildren()[1], copy);
  auto last = parent.AddElement(XMLElement("z"), 99);
  EXPECT_EQ(parent.GetChildren().back(), last);

  EXPECT_NE(copy->GetVariables()[0], source.GetVariables()[0]);
  copy->GetVariables()[0]->SetValue("2");
  EXPECT_EQ(source.GetVariables()[0]->GetValue(), "1");
  EXPECT_NE(copy->GetContents()[0], source.GetContents()[0]);
  EXPECT_NE(copy->GetChildren()[0], child);
  EXPECT_EQ(copy->GetChildren()[0]->GetChildren()[0], grandchild);
}

// The return value is the number of children left, or -1 for an index past the end, which leaves
// the list unchanged. With a, b, c: removing index 3 gives -1; removing 1 gives 2 and "c" moves to
// index 1.
TEST(Element, RemoveElementReportsNewCountOrMinusOne) {
  XMLElement e("r");
  e.FindElement("a", true);
  e.FindElement("b", true);
  e.FindElement("c", true);
  EXPECT_EQ(e.RemoveElement(3), -1);
  EXPECT_EQ(e.GetChildren().size(), 3u);
  EXPECT_EQ(e.RemoveElement(1), 2);
  EXPECT_EQ(e.GetChildren()[1]->GetName(), "c");
  EXPECT_EQ(e.RemoveElement(0), 1);
  EXPECT_EQ(e.RemoveElement(0), 0);
  EXPECT_EQ(e.RemoveElement(0), -1);
}

// Children are held by shared pointers, so a pointer taken before removal still reads its name and
// subtree.
TEST(Element, HandedOutChildOutlivesItsRemoval) {
  XMLElement e("r");
  auto kept = e.FindElement("a", true);
  kept->FindElement("deep", true);
  e.RemoveElement(0);
  EXPECT_EQ(kept->GetName(), "a");
  EXPECT_EQ(kept->GetChildren().size(), 1u);
}

TEST(Element, ClearEmptiesEverythingAndRenames) {
  XMLElement e("<r a=\"1\"><!--c--><![CDATA[d]]>t<x/></r>");
  e.Clear();
  EXPECT_EQ(e.GetName(), "e");
  EXPECT_TRUE(e.GetChildren().empty());
  EXPECT_TRUE(e.GetVariables().empty());
  EXPECT_TRUE(e.GetContents().empty());
  EXPECT_TRUE(e.GetComments().empty());
  EXPECT_TRUE(e.GetCDatas().empty());
}

// Null text gives empty strings. The position argument is stored as given: no argument gives
// kAfterLastChild, and 5 stays 5.
TEST(Element, AddItemsWithNullTextAreEmpty) {
  XMLElement e("r");
  EXPECT_EQ(e.AddVariable(static_cast<const char*>(nullptr), nullptr)->GetName(), "");
  EXPECT_EQ(e.AddContent(nullptr, 0)->GetValue(), "");
  EXPECT_EQ(e.AddComment(nullptr)->GetPosition(), kAfterLastChild);
  EXPECT_EQ(e.AddCData(nullptr, 5)->GetPosition(), 5u);
}

// SetName trims only trailing space, tab, CR and LF. Leading blanks stay, and an all-blank name
// becomes empty. The copy constructor carries name, value and position.
TEST(Variable, DefaultsCopiesAndNameTrimming) {
  XMLVariable v;
  EXPECT_EQ(v.GetName(), "v");
  EXPECT_EQ(v.GetValue(), "");
  EXPECT_EQ(v.GetPosition(), kAfterLastChild);
  v.SetName("name \t\r\n");
  EXPECT_EQ(v.GetName(), "name");
  v.SetName("  lead");
  EXPECT_EQ(v.GetName(), "  lead");
  v.SetName(" \n");
  EXPECT_EQ(v.GetName(), "");
  v.SetName("n");
  v.SetValue("x");
  v.SetPosition(4);
  XMLVariable copy(v);
  EXPECT_EQ(copy.GetName(), "n");
  EXPECT_EQ(copy.GetValue(), "x");
  EXPECT_EQ(copy.GetPosition(), 4u);
}

TEST(Content, SetValueNullEmpties) {
  XMLContent c("x");
  c.SetValue(static_cast<const char*>(nullptr));
  EXPECT_EQ(c.GetValue(), "");
}

// Clear puts back the header defaults 1.0, UTF-8 and yes, empties DOCTYPE and prolog comments, and
// leaves a bare "<e />" root with no line break after it.
TEST(Document, ClearRestoresTheDefaults) {
  XMLDocument doc;
  const std::string text =
      "<?xml version=\"1.1\" encoding=\"UTF-16\" standalone=\"no\" ?>"
      "<!DOCTYPE d><!--p--><r a=\"1\"/>";
  doc.Parse(text.data(), text.size());
  ASSERT_EQ(doc.GetHeader().version.GetValue(), "1.1");
  doc.Clear();
  EXPECT_EQ(doc.GetHeader().version.GetValue(), "1.0");
  EXPECT_EQ(doc.GetHeader().encoding.GetValue(), "UTF-8");
  EXPECT_EQ(doc.GetHeader().standalone.GetValue(), "yes");
  EXPECT_EQ(doc.GetDocType().GetValue(), "");
  EXPECT_TRUE(doc.GetPrologComments().empty());
  EXPECT_EQ(doc.Serialize(), testing::kDefaultDeclaration + "<e />");
}

}  // namespace
}  // namespace Marklet
