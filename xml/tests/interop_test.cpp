// Files written by the library are read by an independent XML parser to
// the same names and values, and users files written by that parser's
// writer load here to the same values.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "xml/marklet.h"
#include "xml/utf_convert.h"

namespace Marklet {
namespace {

namespace fs = std::filesystem;

// Checks that files this library writes and files the libxml2 writer produces are read to the same
// values on both sides. One test builds a users document through the XMLDocument interface, saves
// it as UTF-8 and as UTF-16, parses the file with libxml2 and compares names, attribute values and
// decoded binary values. Another saves text, a comment and a CDATA section, then checks libxml2's
// node types and contents. The last writes a users file with libxml2 and loads it here. DocPtr
// frees each libxml2 document with xmlFreeDoc, and the small helpers read names, attributes and
// element children off libxml2 nodes.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string Folder() {
  // The files go under the build folder, which is created on first use, and the tests never delete
  // them.
  const std::string folder = std::string(OSTREL_BINARY_DIR) + "/xml-interop-files";
  fs::create_directories(folder);
  return folder;
}

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string Attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  // An absent attribute reads as "<missing>", which matches no value the tests set, so the
  // comparison fails instead of a string being built from null.
  if (value == nullptr) return "<missing>";
  std::string text(reinterpret_cast<const char*>(value));
  // xmlGetProp returns a copy that the caller must free with xmlFree.
  xmlFree(value);
  return text;
}

// Only element nodes are kept, so whitespace text and comments between children do not shift the
// indices compared against GetChildren.
std::vector<const xmlNode*> ElementChildren(const xmlNode* node) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}

std::string Trimmed(std::string text) {
  const char* space = " \t\r\n";
  // For all-whitespace text, find_first_not_of gives npos and erase clears the string. The next
  // line then erases from npos + 1, which wraps to 0, on an empty string. For example, "  padded
  // " becomes "padded".
  text.erase(0, text.find_first_not_of(space));
  text.erase(text.find_last_not_of(space) + 1);
  return text;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Values step by 131 modulo 256 from the seed: seed 0 gives 0, 131, 6 (262 - 256), 137 and so
  // on.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed);
  return v;
}

// Values that need escaping, or are outside ASCII, or both.
const char* const kAwkwardValues[] = {
    "plain",
    "a & b",
    "&&amp;",
    "<tag attr=\"x\">",
    "it's \"quoted\"",
    "D\xC3\x89PARTEMENT \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91",
    ">",
    "  padded  ",
    "",
};

void BuildUsersDocument(XMLDocument& doc, size_t entries) {
  XMLElement& root = doc.GetRootElement();
  // The hid value holds backslashes, '?', '#' and '&', so it needs escaping inside an attribute.
  root.FindVariable("hid", true)->SetValue("\\\\?\\hid#vid_1050&pid_0407&mi_01#8&2e1c9c8&0&0000");
  auto users = root.FindElement("users", true);
  for (size_t i = 0; i < entries; ++i) {
    XMLElement u("u");
    // Entries cycle through the awkward values, and appending the index keeps each u value
    // distinct.
    const char* awkward = kAwkwardValues[i % std::size(kAwkwardValues)];
    u.FindVariable("d", true)->SetValue(awkward);
    u.FindVariable("u", true)->SetValue(std::string(awkward) + std::to_string(i));
    // 2000 bytes encode to 2668 characters with 37 CR LF breaks, and 2347 bytes to 3132 characters
    // with 43, so both binary values span many lines.
    const auto p = Bytes(2000, static_cast<uint8_t>(i));
    u.FindVariable("p", true)->SetBinaryValue(p.data(), p.size());
    u.FindVariable("ke", true)->SetValue("2347");
    const auto k = Bytes(2347, static_cast<uint8_t>(i + 7));
    u.FindVariable("k", true)->SetBinaryValue(k.data(), k.size());
    u.FindVariable("kp", true)->SetValue("0");
    users->AddElement(u);
  }
}

void ExpectLibxmlReadsTheSame(const std::string& path, XMLDocument& doc) {
  // XML_PARSE_NONET stops libxml2 from fetching anything over the network, and XML_PARSE_HUGE
  // lifts its default size limits for large values.
  DocPtr read(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE));
  ASSERT_TRUE(read) << path;
  const xmlNode* root = xmlDocGetRootElement(read.get());
  XMLElement& ours = doc.GetRootElement();
  EXPECT_EQ(Name(root), ours.GetName());
  EXPECT_EQ(Attribute(root, "hid"), ours.FindVariable("hid")->GetValue());
  const auto rootChildren = ElementChildren(root);
  ASSERT_EQ(rootChildren.size(), 1u);
  EXPECT_EQ(Name(rootChildren[0]), "users");
  const auto entries = ElementChildren(rootChildren[0]);
  auto users = ours.FindElement("users");
  ASSERT_EQ(entries.size(), users->GetChildren().size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& u = users->GetChildren()[i];
    EXPECT_EQ(Name(entries[i]), "u");
    for (const char* name : {"d", "u", "ke", "kp"}) {
      EXPECT_EQ(Attribute(entries[i], name), u->FindVariable(name)->GetValue()) << name;
    }
    for (const char* name : {"p", "k"}) {
      // The CR LF breaks read as spaces (attribute-value normalisation);
      // the decoded bytes are the same.
      const std::string value = Attribute(entries[i], name);
      EXPECT_EQ(Base64Decode(value.data(), value.size()), u->FindVariable(name)->GetBinaryValue())
          << name;
    }
  }
}

TEST(Interop, SavedUsersFileReadsTheSameInAnotherParser) {
  // The UTF-16 pass checks that libxml2 reads the FF FE mark and the little-endian text to the
  // same strings.
  for (const char* encoding : {"UTF-8", "UTF-16"}) {
    SCOPED_TRACE(encoding);
    XMLDocument doc;
    doc.GetHeader().encoding.SetValue(encoding);
    // Twenty entries use each of the nine awkward values at least twice.
    BuildUsersDocument(doc, 20);
    const std::string path = Folder() + "/users-" + encoding + ".xml";
    ASSERT_EQ(doc.Save(path.c_str()), 0);
    ExpectLibxmlReadsTheSame(path, doc);
  }
}

TEST(Interop, TextCommentsAndCDataReadTheSameInAnotherParser) {
  XMLDocument doc;
  XMLElement& root = doc.GetRootElement();
  root.SetName("r");
  for (size_t i = 0; i < std::size(kAwkwardValues); ++i) {
    auto t = root.AddElement(XMLElement("t"));
    t->AddContent(kAwkwardValues[i]);
  }
  root.AddComment(" a comment ");
  root.AddCData("<raw & data>");
  const std::string path = Folder() + "/text.xml";
  ASSERT_EQ(doc.Save(path.c_str()), 0);

  DocPtr read(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
  ASSERT_TRUE(read);
  const xmlNode* r = xmlDocGetRootElement(read.get());
  const auto children = ElementChildren(r);
  ASSERT_EQ(children.size(), std::size(kAwkwardValues));
  for (size_t i = 0; i < children.size(); ++i) {
    xmlChar* content = xmlNodeGetContent(children[i]);
    // Both sides are trimmed, so whitespace placed around the element text does not count. As a
    // result, the padding of "  padded  " is not compared.
    EXPECT_EQ(Trimmed(reinterpret_cast<const char*>(content)), Trimmed(kAwkwardValues[i]));
    xmlFree(content);
  }
  bool sawComment = false, sawCData = false;
  // The comment and the CDATA section must be direct children of r, with their text unchanged,
  // including the spaces and the raw '<' and '&'.
  for (const xmlNode* c = r->children; c != nullptr; c = c->next) {
    if (c->type == XML_COMMENT_NODE) {
      sawComment = true;
      EXPECT_STREQ(reinterpret_cast<const char*>(c->content), " a comment ");
    }
    if (c->type == XML_CDATA_SECTION_NODE) {
      sawCData = true;
      EXPECT_STREQ(reinterpret_cast<const char*>(c->content), "<raw & data>");
    }
  }
  EXPECT_TRUE(sawComment);
  EXPECT_TRUE(sawCData);
}

// A users file as another XML writer produces it: double-quoted attributes,
// its own escaping (including character references for CR, LF and TAB),
// its own indentation.
TEST(Interop, UsersFileWrittenByAnotherWriterLoadsToTheSameValues) {
  // Each pass writes the base64 values either with their CR LF breaks or with every break removed,
  // and loading must give the same bytes either way.
  for (bool lineBreaksInBase64 : {true, false}) {
    SCOPED_TRACE(lineBreaksInBase64);
    DocPtr written(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("e"));
    xmlDocSetRootElement(written.get(), root);
    // The hid mixes a TAB, both kinds of quote and angle brackets, all of which the other writer
    // escapes in its own way.
    const std::string hid = "\\\\?\\hid#vid_1050&pid_0407\t\"q\" 'a' <x>";
    xmlNewProp(root, reinterpret_cast<const xmlChar*>("hid"), reinterpret_cast<const xmlChar*>(hid.c_str()));
    xmlNode* users = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("users"), nullptr);
    struct Expected {
      std::string d, u;
      std::vector<uint8_t> p, k;
    };
    std::vector<Expected> expected;
    for (size_t i = 0; i < 12; ++i) {
      Expected e;
      e.d = kAwkwardValues[i % std::size(kAwkwardValues)];
      e.u = "user " + std::to_string(i) + " \xC3\xA9";
      e.p = Bytes(2000, static_cast<uint8_t>(i));
      e.k = Bytes(2347, static_cast<uint8_t>(i * 3));
      std::string p = Base64Encode(e.p.data(), e.p.size());
      std::string k = Base64Encode(e.k.data(), e.k.size());
      if (!lineBreaksInBase64) {
        for (std::string* s : {&p, &k}) {
          std::string flat;
          for (char c : *s) {
            if (c != '\r' && c != '\n') flat.push_back(c);
          }
          *s = flat;
        }
      }
      xmlNode* u = xmlNewChild(users, nullptr, reinterpret_cast<const xmlChar*>("u"), nullptr);
      const std::pair<const char*, std::string> attributes[] = {
          {"d", e.d}, {"u", e.u}, {"p", p}, {"ke", "2347"}, {"k", k}, {"kp", "0"}};
      for (const auto& [name, value] : attributes) {
        xmlNewProp(u, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
      }
      expected.push_back(e);
    }
    const std::string path = Folder() + "/foreign.xml";
    // Format 1 makes libxml2 indent its output, and a result of 0 or less means the save failed.
    ASSERT_GT(xmlSaveFormatFileEnc(path.c_str(), written.get(), "UTF-8", 1), 0);

    // The loading constructor takes a UTF-16 path, so the UTF-8 path is converted first.
    XMLDocument doc(Utf8ToUtf16(path));
    XMLElement& ours = doc.GetRootElement();
    EXPECT_EQ(ours.GetName(), "e");
    // With the create flag the call returns a variable even if the loader dropped the attribute,
    // so a loss shows up as a wrong value.
    EXPECT_EQ(ours.FindVariable("hid", true)->GetValue(), hid);
    auto entries = ours.FindElement("users", true);
    ASSERT_EQ(entries->GetChildren().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& u = entries->GetChildren()[i];
      EXPECT_EQ(u->GetName(), "u");
      EXPECT_EQ(u->FindVariable("d", true)->GetValue(), expected[i].d);
      EXPECT_EQ(u->FindVariable("u", true)->GetValue(), expected[i].u);
      EXPECT_EQ(u->FindVariable("p", true)->GetBinaryValue(), expected[i].p);
      EXPECT_EQ(u->FindVariable("ke", true)->GetValue(), "2347");
      EXPECT_EQ(u->FindVariable("k", true)->GetBinaryValue(), expected[i].k);
      EXPECT_EQ(u->FindVariable("kp", true)->GetValue(), "0");
    }
  }
}

}  // namespace
}  // namespace Marklet
