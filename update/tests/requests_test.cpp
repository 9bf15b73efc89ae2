// Request bodies and the digest answer.
#include <gtest/gtest.h>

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

TEST(FormBody, RefusesWhatWouldBeCut) {
  std::u16string body;
  EXPECT_FALSE(BuildFormBody({{std::u16string(1001, u'n'), u"v", 0}}, &body));
  EXPECT_FALSE(BuildFormBody({{u"n", std::u16string(1001, u'v'), 0}}, &body));
  std::vector<FormField> many(1000, FormField{std::u16string(999, u'n'), std::u16string(999, u'v'), 0});
  EXPECT_FALSE(BuildFormBody(many, &body));
  EXPECT_TRUE(body.empty());
  many.resize(400);
  EXPECT_TRUE(BuildFormBody(many, &body));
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
}

}  // namespace
