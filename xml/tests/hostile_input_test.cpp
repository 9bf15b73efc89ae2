// Hostile input: deep nesting, huge counts, unterminated constructs, zero
// bytes and broken encodings end in a status or a partial document, never
// in a crash, a stack overflow or runaway time.
#include <gtest/gtest.h>

#include <string>

#include "xml/marklet.h"
#include "xml/tests/dump.h"
#include "xml/tests/small_stack.h"
#include "xml/tests/test_util.h"

namespace Marklet {
namespace {

using testing::Dump;
using testing::ParseInto;
using testing::RunOnSmallStack;

constexpr size_t kDeep = 100000;

size_t DepthOf(const XMLElement& root) {
  size_t depth = 1;
  const XMLElement* e = &root;
  while (!e->GetChildren().empty()) {
    e = e->GetChildren().front().get();
    ++depth;
  }
  return depth;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Hostile, HundredThousandLevelsParseAndAreReleased) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed);
    const std::string text = Repeat("<a>", kDeep) + (closed ? Repeat("</a>", kDeep) : "");
    bool done = false;
    ASSERT_TRUE(RunOnSmallStack([&] {
      auto doc = std::make_unique<XMLDocument>();
      EXPECT_EQ(ParseInto(*doc, text), 0);
      EXPECT_EQ(DepthOf(doc->GetRootElement()), kDeep);
      doc.reset();
      done = true;
    }));
    EXPECT_TRUE(done);
  }
}

TEST(Hostile, DeepTreesBuiltThroughTheInterfaceAreReleasedAndCleared) {
  ASSERT_TRUE(RunOnSmallStack([] {
    XMLDocument doc;
    auto e = doc.GetRootElement().FindElement("a", true);
    for (size_t i = 0; i < kDeep; ++i) e = e->FindElement("a", true);
    auto middle = doc.GetRootElement().GetChildren().front();
    for (int i = 0; i < 1000; ++i) middle = middle->GetChildren().front();
    e.reset();
    // A caller still holds part of the chain while the rest goes.
    doc.GetRootElement().RemoveElement(0);
    EXPECT_EQ(DepthOf(*middle), kDeep + 1 - 1000);
    middle.reset();

    auto again = doc.GetRootElement().FindElement("b", true);
    for (size_t i = 0; i < kDeep; ++i) again = again->FindElement("b", true);
    again.reset();
    doc.Clear();
    EXPECT_TRUE(doc.GetRootElement().GetChildren().empty());
  }));
}

TEST(Hostile, DeepTreeSerialisesWithoutRecursion) {
  // Deep enough that recursion per level would overflow the small stack;
  // the text itself grows with the square of the depth (one TAB per level).
  constexpr size_t kLevels = 5000;
  const std::string text = Repeat("<a>", kLevels) + "x" + Repeat("</a>", kLevels);
  ASSERT_TRUE(RunOnSmallStack([&] {
    XMLDocument doc;
    ASSERT_EQ(ParseInto(doc, text), 0);
    const std::string written = doc.Serialize();
    // Per level: indent, "<a>" CR LF, indent, "</a>" CR LF; the innermost
    // also holds "x" CR LF at its own indent.
    EXPECT_EQ(written.size(), testing::kDefaultDeclaration.size() + kLevels * (kLevels - 1) +
                                  kLevels * 11 + (kLevels - 1) + 3);
    XMLDocument back(written.data(), written.size());
    EXPECT_EQ(DepthOf(back.GetRootElement()), kLevels);
  }));
}

TEST(Hostile, HundredThousandAttributes) {
  std::string text = "<r";
  for (size_t i = 0; i < kDeep; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += "/>";
  XMLDocument doc;
  EXPECT_EQ(ParseInto(doc, text), 0);
  const auto& variables = doc.GetRootElement().GetVariables();
  ASSERT_EQ(variables.size(), kDeep);
  EXPECT_EQ(variables.back()->GetName(), "a99999");
  EXPECT_EQ(variables.back()->GetValue(), "99999");
}

TEST(Hostile, ManyChildrenWithInterleavedTextWriteInLinearishTime) {
  const std::string text = "<r>" + Repeat("t<c/>", kDeep) + "</r>";
  XMLDocument doc;
  ASSERT_EQ(ParseInto(doc, text), 0);
  EXPECT_EQ(doc.GetRootElement().GetChildren().size(), kDeep);
  EXPECT_EQ(doc.GetRootElement().GetContents().size(), kDeep);
  const std::string written = doc.Serialize();
  EXPECT_EQ(written.size(), testing::kDefaultDeclaration.size() + 5 + kDeep * (3 + 6) + 6);
}

struct UnterminatedCase {
  const char* text;
  int status;
};

const UnterminatedCase kUnterminated[] = {
    {"<", 0},
    {"<r", 0},
    {"<r a", 0},
    {"<r a=", 0},
    {"<r a=\"", 0},
    {"<r a=\"v", 0},
    {"<r><", 0},
    {"<r></", 0},
    {"<r></r", 0},
    {"<r>/", 0},
    {"<!--", -4},
    {"<!-", 0},
    {"<r><!-- x --", -4},
    {"<r><![CDATA[", -4},
    {"<r><![CDATA[ x ]]", -4},
    {"<?xml ", 0},
    {"<?xml version=\"1", 0},
    {"<!DOCTYPE ", 0},
    {"<!DOCTYPE x [ <!ELEMENT", 0},
    {"</", 0},
    {"/>", 0},
    {">", 0},
    {"\"", 0},
    {"=", 0},
};

TEST(Hostile, UnterminatedConstructsEndWithAStatus) {
  for (const auto& c : kUnterminated) {
    SCOPED_TRACE(c.text);
    XMLDocument doc;
    EXPECT_EQ(ParseInto(doc, c.text), c.status);
    doc.Serialize();
  }
}

TEST(Hostile, ZeroBytesInsideTheGivenLengthAreOrdinaryBytes) {
  const std::string text("<r a=\"x\0y\">t\0u</r>", 19);
  XMLDocument doc;
  EXPECT_EQ(doc.Parse(text.data(), text.size()), 0);
  EXPECT_EQ(Dump(doc.GetRootElement()), std::string("r @a=x\0y \"t\0u\"@-", 16));
}

TEST(Hostile, InvalidUtf8IsCarriedAsBytes) {
  const std::string text = "<r\xFF a=\"\xC0\xAF\xED\xA0\x80\">\x80\xFE</r\xFF>";
  XMLDocument doc;
  EXPECT_EQ(ParseInto(doc, text), 0);
  EXPECT_EQ(Dump(doc.GetRootElement()), "r\xFF @a=\xC0\xAF\xED\xA0\x80 \"\x80\xFE\"@-");
}

TEST(Hostile, RepeatedMarkupDoesNotRescan) {
  // Each of these would take quadratic time if a search restarted from the
  // beginning or an unterminated search were repeated.
  const std::string cases[] = {
      Repeat("<!--", kDeep),
      "<r>" + Repeat("<![CDATA[", kDeep),
      "<r>" + Repeat("</", kDeep),
      Repeat("<?xml ", 3) + Repeat("=", kDeep),
      "<r>" + Repeat("<!-- -->", kDeep) + "</r>",
      Repeat("<r a=\"1\">", kDeep),
      Repeat("/", kDeep * 10),
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(RunOnSmallStack([&] {
      XMLDocument doc;
      ParseInto(doc, text);
    }));
  }
}

TEST(Hostile, ElementFromMarkupWithHostileText) {
  const std::string text = Repeat("<a>", 20000);
  ASSERT_TRUE(RunOnSmallStack([&] {
    XMLElement e(text.c_str());
    EXPECT_EQ(DepthOf(e), 20000u);
  }));
}

}  // namespace
}  // namespace Marklet
