// Request bodies, answers read in pieces and the digest answer.
#include <gtest/gtest.h>

#include "common/utf_convert.h"
#include "update/answer_body.h"
#include "update/form_body.h"
#include "update/hash_response.h"

namespace {

using namespace update;

TEST(FormBody, JoinsFieldsInOrderWithoutEncoding) {
  std::u16string body = u"stale";
  EXPECT_TRUE(BuildFormBody({}, &body));
  EXPECT_TRUE(body.empty()) << "no fields, no body";
  std::vector<FormField> fields;
  AddNumberedField(&fields, u"f", 1, u"ostrel64.exe", 0);
  AddNumberedField(&fields, u"from", 1, DecimalText(18446744073709551615ull), 0);
  AddNumberedField(&fields, u"size", 1, u"a b&c", 0);
  ASSERT_TRUE(BuildFormBody(fields, &body));
  EXPECT_EQ(body, u"f1=ostrel64.exe&from1=18446744073709551615&size1=a b&c");
}

// Fields whose joined body is exactly `units` long (at least 2).
std::vector<FormField> FieldsOfBodyLength(size_t units) {
  std::vector<FormField> fields;
  size_t left = units;
  while (left > 2001) {  // full pairs: 998 + "=" + 1000 + "&"
    fields.push_back({std::u16string(998, u'n'), std::u16string(1000, u'v'), 0});
    left -= 2000;
  }
  const size_t name = (left - 1) / 2;
  fields.push_back({std::u16string(name, u'n'), std::u16string(left - 1 - name, u'v'), 0});
  return fields;
}

TEST(FormBody, RefusesWhatWouldBeCut) {
  std::u16string body;
  EXPECT_FALSE(BuildFormBody({{std::u16string(1001, u'n'), u"v", 0}}, &body));
  EXPECT_FALSE(BuildFormBody({{u"n", std::u16string(1001, u'v'), 0}}, &body));
  std::vector<FormField> many(1000, FormField{std::u16string(999, u'n'), std::u16string(999, u'v'), 0});
  EXPECT_FALSE(BuildFormBody(many, &body));
  EXPECT_TRUE(body.empty());
  many.resize(400);
  EXPECT_TRUE(BuildFormBody(many, &body));
  // The body's limit: at it passes whole, one unit over fails.
  ASSERT_TRUE(BuildFormBody(FieldsOfBodyLength(kMaxBodyUnits), &body));
  EXPECT_EQ(body.size(), kMaxBodyUnits);
  EXPECT_FALSE(BuildFormBody(FieldsOfBodyLength(kMaxBodyUnits + 1), &body));
  EXPECT_TRUE(body.empty());
}

TEST(HashResponse, ReadsDigestsByNumber) {
  const std::string digest = "0123456789abcdef0123456789ABCDEF01234567";
  struct Case {
    const char* what;
    std::string text;
    size_t files;
    bool ok;
  } cases[] = {
      {"plain", "<h><f1>" + digest + "</f1></h>", 1, true},
      {"declaration and spaces", "<?xml version=\"1.0\"?>\n<h>\n <f2>" + digest + "</f2><f1>\n  " + digest + "\t\r\n</f1></h>", 2, true},
      {"missing file", "<h><f1>" + digest + "</f1></h>", 2, false},
      {"empty digest", "<h><f1>  </f1></h>", 1, false},
      {"element without text", "<h><f1/></h>", 1, false},
      {"not XML", "Not Found", 1, false},
      {"empty", "", 1, false},
      {"39 digits", "<h><f1>" + digest.substr(1) + "</f1></h>", 1, false},
      {"41 digits", "<h><f1>" + digest + "0</f1></h>", 1, false},
      {"a letter past F", "<h><f1>" + digest.substr(1) + "g</f1></h>", 1, false},
      {"space inside", "<h><f1>" + digest.substr(0, 20) + " " + digest.substr(21) + "</f1></h>", 1, false},
      {"second file not a digest", "<h><f1>" + digest + "</f1><f2>x</f2></h>", 2, false},
      {"name is exact", "<h><F1>" + digest + "</F1><f10>x</f10></h>", 1, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> digests;
    EXPECT_EQ(ParseHashResponse(c.text.data(), c.text.size(), c.files, &digests), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(digests[0], digest) << c.what;
    }
  }
}

TEST(HashResponse, DigestsCompareWithoutLetterCase) {
  EXPECT_TRUE(DigestsMatch("abcDEF09", "ABCdef09"));
  EXPECT_FALSE(DigestsMatch("abcdef09", "abcdef0"));
  EXPECT_FALSE(DigestsMatch("abcdef09", "abcdef08"));
  // A server digest that is a prefix of the local one, or empty, is no match.
  const std::string local = "0123456789abcdef0123456789abcdef01234567";
  for (const std::string& server : {local.substr(0, 39), local.substr(0, 1), std::string()}) {
    EXPECT_FALSE(DigestsMatch(local, server)) << server.size();
    EXPECT_FALSE(DigestsMatch(server, local)) << server.size();
  }
}

// An answer read in pieces stays within what its request can return and is
// complete only at the length it announced.
TEST(AnswerBody, BoundedAndAsLongAsAnnounced) {
  struct Case {
    const char* what;
    uint64_t limit;
    bool hasLength;
    uint64_t announced;
    std::vector<size_t> pieces;
    bool announcedOk, appendedOk, complete;
  } cases[] = {
      {"as announced", 100, true, 30, {10, 20}, true, true, true},
      {"exactly the limit", 100, true, 100, {60, 40}, true, true, true},
      {"announces more than the limit", 100, true, 101, {}, false, true, false},
      {"announces 50 MB for a few KB", 8192, true, 50u << 20, {}, false, true, false},
      {"cut 1,000 bytes short", 100000, true, 5000, {4000}, true, true, false},
      {"longer than announced", 100, true, 10, {20}, true, true, false},
      {"no length, within the limit", 100, false, 0, {50, 50}, true, true, true},
      {"no length, one byte over the limit", 100, false, 0, {50, 51}, true, false, false},
      {"no length, empty", 100, false, 0, {}, true, true, true},
      {"limit 0 takes nothing", 0, false, 0, {1}, true, false, false},
  };
  for (const Case& c : cases) {
    AnswerBody body(c.limit, c.hasLength, c.announced);
    EXPECT_EQ(body.AnnouncedWithinLimit(), c.announcedOk) << c.what;
    if (!c.announcedOk) continue;
    bool appended = true;
    for (size_t piece : c.pieces) {
      const std::vector<uint8_t> bytes(piece, 0x5A);
      appended = body.Append(bytes.data(), bytes.size());
      if (!appended) break;
    }
    EXPECT_EQ(appended, c.appendedOk) << c.what;
    if (!appended) {
      EXPECT_TRUE(body.Bytes().empty()) << c.what << ": a refused body is dropped";
      continue;
    }
    EXPECT_EQ(body.Complete(), c.complete) << c.what;
  }
}

TEST(AnswerBody, OnlyNoEncodingIsTaken) {
  EXPECT_TRUE(IsIdentityEncoding(u""));
  EXPECT_TRUE(IsIdentityEncoding(u"identity"));
  EXPECT_TRUE(IsIdentityEncoding(u"Identity"));
  for (const char16_t* value : {u"gzip", u"deflate", u"br", u"identity, gzip", u"identit", u"x-gzip"}) {
    EXPECT_FALSE(IsIdentityEncoding(value)) << ostrel::Utf16ToUtf8(value);
  }
}

}  // namespace
