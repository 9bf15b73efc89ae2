// The users-file operations against files in a scratch folder.
#include "store/users_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/protect.h"
#include "store/secret_protection.h"
#include "store/tests/test_support.h"
#include "xml/marklet.h"

namespace {

const char kHeaderLine[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

class UsersStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    ASSERT_FALSE(otherFolder.path().empty());
  }

  bool Add(const UsersFile& file, const std::u16string& user, const char16_t* password,
           uint32_t seed = 1) {
    const std::vector<uint8_t> record = SampleRecord(seed);
    return AddEntry(file, u"CORP", user, password, record.data(), record.size());
  }

  // The attribute values of entry `position`, read with the XML library.
  std::string Attr(const UsersFile& file, size_t position, const char* name) {
    Marklet::XMLDocument doc(file.path);
    auto users = doc.GetRootElement().FindElement("users", false);
    if (!users || position >= users->GetChildren().size()) return "<no entry>";
    auto v = users->GetChildren()[position]->FindVariable(name, false);
    return v ? v->GetValue() : "<missing>";
  }

  static std::vector<uint8_t> Open(const std::vector<uint8_t>& blob, size_t length) {
    std::vector<uint8_t> out(length);
    if (!UnprotectSecret(blob.data(), blob.size(), out.data(), length)) return {};
    return out;
  }

  // The two files have the same name, so each lives in a folder of its own.
  TempFolder folder, otherFolder;
  UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  UsersFile remote = UsersFileIn(otherFolder, CredentialKind::Remote);
};

// The whole file as the store writes it, the blobs aside, is fixed: header,
// root "e" with "hid", "users", and the entry's six attributes in order.
TEST_F(UsersStoreTest, WritesTheDocumentLayoutByteForByte) {
  ASSERT_TRUE(Add(local, u"alice", u"pw"));
  ASSERT_TRUE(SetPreferredKey(local, u"\\\\?\\hid#vid_1050&pid_0120#1"));
  UserEntry entry;
  ASSERT_TRUE(ReadEntry(local, 0, entry));
  const std::string expected = std::string(kHeaderLine) +
      "<e hid=\"\\\\?\\hid#vid_1050&amp;pid_0120#1\">\r\n"
      "\t<users>\r\n"
      "\t\t<u d=\"CORP\" u=\"alice\" p=\"" + ReferenceBase64(entry.passwordBlob) +
      "\" ke=\"2347\" k=\"" + ReferenceBase64(entry.recordBlob) + "\" kp=\"0\"/>\r\n"
      "\t</users>\r\n"
      "</e>\r\n";
  EXPECT_EQ(ReadFileBytes(local.path), expected);
  EXPECT_EQ(Open(entry.passwordBlob, kPasswordBlockSize), ExpectedPasswordBlock(u"pw"));
  EXPECT_EQ(Open(entry.recordBlob, kStoredRecordSize), SampleRecord(1));
  EXPECT_EQ(entry.recordLength, 2347);
  EXPECT_EQ(ReadPreferredKey(local), u"\\\\?\\hid#vid_1050&pid_0120#1");
}

TEST_F(UsersStoreTest, NewLocalEntryIsReprotectedExactlyOnce) {
  ASSERT_TRUE(Add(local, u"alice", u"secret"));
  UserEntry before;
  ASSERT_TRUE(ReadEntry(local, 0, before));
  EXPECT_EQ(Attr(local, 0, "kp"), "0");

  EXPECT_EQ(ReprotectEntries(local.path), 1);
  UserEntry after;
  ASSERT_TRUE(ReadEntry(local, 0, after));
  EXPECT_EQ(Attr(local, 0, "kp"), "1");
  EXPECT_NE(after.passwordBlob, before.passwordBlob);
  EXPECT_NE(after.recordBlob, before.recordBlob);
  EXPECT_EQ(Open(after.passwordBlob, kPasswordBlockSize), ExpectedPasswordBlock(u"secret"));
  EXPECT_EQ(Open(after.recordBlob, kStoredRecordSize), SampleRecord(1));
  EXPECT_EQ(after.user, u"alice");
  EXPECT_EQ(after.domain, u"CORP");

  const std::string saved = ReadFileBytes(local.path);
  EXPECT_EQ(ReprotectEntries(local.path), 0);
  EXPECT_EQ(ReadFileBytes(local.path), saved);
}

// Entries written by hand, one per case, each re-protected on its own.
TEST_F(UsersStoreTest, ReprotectHandlesEachEntryByItsOwnAttributes) {
  const std::vector<uint8_t> password = ExpectedPasswordBlock(u"hunter2");
  const std::vector<uint8_t> record = SampleRecord(7);
  auto blob = [](const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(ProtectSecret(plain.data(), plain.size(), true, b));
    return b;
  };
  const std::vector<uint8_t> p = blob(password);
  const std::vector<uint8_t> k = blob(record);
  const std::vector<uint8_t> shortP = blob(std::vector<uint8_t>(password.begin(), password.begin() + 1000));
  std::vector<uint8_t> otherEntropyP;
  const uint8_t entropy[] = {'o', 't', 'h', 'e', 'r'};
  ASSERT_TRUE(PlatformProtect(password.data(), password.size(), entropy, sizeof entropy,
                              kProtectLocalMachine, otherEntropyP));

  const struct Case {
    const char* name;
    std::string attributes;  // after d and u
    int handled;             // what ReprotectEntries returns
    bool pRenewed, kRenewed;
  } cases[] = {
      {"kp 0", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, true},
      {"kp missing", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\"", 1, true, true},
      {"kp empty", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"\"", 1, true, true},
      {"kp 0x0", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"0x0\"", 1, true, true},
      {"kp 1", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"1\"", 0, false, false},
      {"kp 2", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"2\"", 0, false, false},
      {"p plaintext 1000 bytes", " p=\"" + ReferenceBase64(shortP) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, false, true},
      {"p other entropy", " p=\"" + ReferenceBase64(otherEntropyP) + "\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, false, true},
      {"p not base64", " p=\"!!!\" ke=\"2347\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, false, true},
      {"ke 0", " p=\"" + ReferenceBase64(p) + "\" ke=\"0\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, false},
      {"ke missing", " p=\"" + ReferenceBase64(p) + "\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, false},
      {"ke hexadecimal", " p=\"" + ReferenceBase64(p) + "\" ke=\"0x92B\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, true},
      {"ke octal", " p=\"" + ReferenceBase64(p) + "\" ke=\"04453\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, true},
      {"ke one short", " p=\"" + ReferenceBase64(p) + "\" ke=\"2346\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, false},
      {"ke negative", " p=\"" + ReferenceBase64(p) + "\" ke=\"-1\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, false},
      {"ke huge", " p=\"" + ReferenceBase64(p) + "\" ke=\"0x7fffffff\" k=\"" + ReferenceBase64(k) + "\" kp=\"0\"", 1, true, false},
      {"k missing", " p=\"" + ReferenceBase64(p) + "\" ke=\"2347\" kp=\"0\"", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(kHeaderLine) + "<e>\r\n\t<users>\r\n\t\t<u d=\"D\" u=\"U\"" +
                             c.attributes + "/>\r\n\t</users>\r\n</e>\r\n";
    ASSERT_TRUE(WriteFileBytes(local.path, text));
    UserEntry before;
    ASSERT_TRUE(ReadEntry(local, 0, before));

    EXPECT_EQ(ReprotectEntries(local.path), c.handled);
    if (c.handled == 0) {
      EXPECT_EQ(ReadFileBytes(local.path), text);
      continue;
    }
    UserEntry after;
    ASSERT_TRUE(ReadEntry(local, 0, after));
    EXPECT_EQ(Attr(local, 0, "kp"), "1");
    EXPECT_EQ(after.passwordBlob != before.passwordBlob, c.pRenewed);
    EXPECT_EQ(after.recordBlob != before.recordBlob, c.kRenewed);
    if (c.pRenewed) {
      EXPECT_EQ(Open(after.passwordBlob, kPasswordBlockSize), password);
    }
    if (c.kRenewed) {
      EXPECT_EQ(Open(after.recordBlob, kStoredRecordSize), record);
    }
    // Handled once, never again.
    EXPECT_EQ(ReprotectEntries(local.path), 0);
  }
}

TEST_F(UsersStoreTest, ReprotectsOnlyTheEntriesNotYetDone) {
  ASSERT_TRUE(Add(local, u"a", u"1", 1));
  ASSERT_EQ(ReprotectEntries(local.path), 1);
  ASSERT_TRUE(Add(local, u"b", u"2", 2));
  ASSERT_TRUE(Add(local, u"c", u"3", 3));
  UserEntry first;
  ASSERT_TRUE(ReadEntry(local, 0, first));
  EXPECT_EQ(ReprotectEntries(local.path), 2);
  UserEntry firstAgain;
  ASSERT_TRUE(ReadEntry(local, 0, firstAgain));
  EXPECT_EQ(firstAgain.passwordBlob, first.passwordBlob);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Attr(local, i, "kp"), "1") << i;
}

TEST_F(UsersStoreTest, RemovalClosesUpPositions) {
  ASSERT_TRUE(Add(local, u"first", u"1", 1));
  ASSERT_TRUE(Add(local, u"second", u"2", 2));
  ASSERT_TRUE(Add(local, u"third", u"3", 3));
  ASSERT_TRUE(RemoveEntry(local, 0));
  const std::vector<EntrySummary> left = ListEntries(local);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].user, u"second");
  EXPECT_EQ(left[1].user, u"third");
  UserEntry entry;
  ASSERT_TRUE(ReadEntry(local, 1, entry));
  EXPECT_EQ(entry.user, u"third");
  EXPECT_EQ(Open(entry.passwordBlob, kPasswordBlockSize), ExpectedPasswordBlock(u"3"));
  EXPECT_EQ(Open(entry.recordBlob, kStoredRecordSize), SampleRecord(3));
}

TEST_F(UsersStoreTest, PositionEqualToTheCountIsNoEntry) {
  ASSERT_TRUE(Add(remote, u"only", u"x"));
  const std::string saved = ReadFileBytes(remote.path);
  UserEntry entry;
  entry.user = u"untouched";
  EXPECT_FALSE(ReadEntry(remote, 1, entry));
  EXPECT_EQ(entry.user, u"untouched");
  EXPECT_FALSE(RemoveEntry(remote, 1));
  EXPECT_FALSE(RemoveEntry(remote, static_cast<size_t>(-1)));
  EXPECT_EQ(ReadFileBytes(remote.path), saved);
  EXPECT_EQ(ListEntries(remote).size(), 1u);
}

TEST_F(UsersStoreTest, MissingFileIsAnEmptyStoreAndIsNotCreatedByReaders) {
  EXPECT_TRUE(ListEntries(local).empty());
  UserEntry entry;
  EXPECT_FALSE(ReadEntry(local, 0, entry));
  EXPECT_TRUE(ReadPreferredKey(local).empty());
  EXPECT_EQ(ReprotectEntries(local.path), 0);
  EXPECT_FALSE(RemoveEntry(local, 0));
  EXPECT_FALSE(FileExists(local.path));
  EXPECT_FALSE(FileExists(local.path + u".new"));
}

TEST_F(UsersStoreTest, PreferredKeyCreatesTheFileAndKeepsEntries) {
  ASSERT_TRUE(Add(remote, u"kept", u"x"));
  ASSERT_TRUE(SetPreferredKey(local, u"key-1"));
  ASSERT_TRUE(SetPreferredKey(remote, u"key-1"));
  EXPECT_EQ(ReadFileBytes(local.path),
            std::string(kHeaderLine) + "<e hid=\"key-1\"/>\r\n");
  EXPECT_EQ(ReadPreferredKey(local), u"key-1");
  EXPECT_EQ(ReadPreferredKey(remote), u"key-1");
  ASSERT_EQ(ListEntries(remote).size(), 1u);
  ASSERT_TRUE(SetPreferredKey(remote, u""));
  EXPECT_TRUE(ReadPreferredKey(remote).empty());
  EXPECT_EQ(ListEntries(remote)[0].user, u"kept");
}

TEST_F(UsersStoreTest, LongestPasswordFillsTheBlock) {
  std::u16string longest;
  for (size_t i = 0; i < kMaxPasswordLength; ++i) longest.push_back(static_cast<char16_t>(u'!' + i % 90));
  ASSERT_TRUE(Add(local, u"long", longest.c_str()));
  UserEntry entry;
  ASSERT_TRUE(ReadEntry(local, 0, entry));
  const std::vector<uint8_t> plain = Open(entry.passwordBlob, kPasswordBlockSize);
  EXPECT_EQ(plain, ExpectedPasswordBlock(longest));
  EXPECT_EQ(plain[1998], 0);
  EXPECT_EQ(plain[1999], 0);

  const std::u16string tooLong = longest + u"!";
  EXPECT_FALSE(Add(remote, u"long", tooLong.c_str()));
  EXPECT_FALSE(FileExists(remote.path));
}

TEST_F(UsersStoreTest, RefusesRecordsOfAnotherLength) {
  const std::vector<uint8_t> record(kStoredRecordSize - 1, 1);
  EXPECT_FALSE(AddEntry(local, u"d", u"u", u"p", record.data(), record.size()));
  EXPECT_FALSE(AddEntry(local, u"d", u"u", u"p", nullptr, kStoredRecordSize));
  EXPECT_FALSE(FileExists(local.path));
}

TEST_F(UsersStoreTest, TextsRoundTripThroughTheFile) {
  const std::u16string texts[] = {
      u"",
      u"a\"b&c<d>e'f",
      u"&amp;&lt;",
      u"Ren\u00E9e \u00DCbel",
      u"\u4E2D\u6587\U0001F600",
      u"tab\tinside",
  };
  for (const std::u16string& text : texts) {
    const std::vector<uint8_t> record = SampleRecord(2);
    ASSERT_TRUE(AddEntry(remote, text, text, u"p", record.data(), record.size()));
  }
  const std::vector<EntrySummary> entries = ListEntries(remote);
  ASSERT_EQ(entries.size(), std::size(texts));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].domain, texts[i]) << i;
    EXPECT_EQ(entries[i].user, texts[i]) << i;
  }
}

// A zero unit would end the document's readable text and lose every entry
// after it; the store keeps texts up to their first zero instead.
TEST_F(UsersStoreTest, ZeroUnitsInTextsDoNotCutTheFile) {
  ASSERT_TRUE(Add(local, u"first", u"1"));
  const std::vector<uint8_t> record = SampleRecord(3);
  ASSERT_TRUE(AddEntry(local, std::u16string(u"do\0main", 7), std::u16string(u"us\0er", 5), u"p",
                       record.data(), record.size()));
  ASSERT_TRUE(SetPreferredKey(local, std::u16string(u"key\0tail", 8)));
  ASSERT_TRUE(Add(local, u"last", u"2"));
  const std::vector<EntrySummary> entries = ListEntries(local);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].domain, u"do");
  EXPECT_EQ(entries[1].user, u"us");
  EXPECT_EQ(entries[2].user, u"last");
  EXPECT_EQ(ReadPreferredKey(local), u"key");
}

// Damaged or foreign files give no crash and no invented entries.
TEST_F(UsersStoreTest, HostileFilesAreReadWithoutHarm) {
  const std::string files[] = {
      "",
      "not xml at all",
      std::string("\0\0\0\0", 4),
      "\xFF\xFE<\0e\0>\0",
      "<e><users><u d=\"x\" u=\"y\" p=\"====\" ke=\"99999999999\" k=\"A\" kp=\"0\"/></users></e>",
      "<e><users><u/><u></u><u d=\"1\"/></users></e>",
      "<e><users><!-- unterminated",
      "<e><users><u d=\"open",
      "<e hid=\"a\" hid=\"b\"><users><u ke=\"2347\" kp=\"0x\"/></users></e>",
      std::string(2000, '<') + std::string(2000, '>'),
  };
  for (const std::string& text : files) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(WriteFileBytes(local.path, text));
    const std::vector<EntrySummary> entries = ListEntries(local);
    for (size_t i = 0; i < entries.size(); ++i) {
      UserEntry entry;
      EXPECT_TRUE(ReadEntry(local, i, entry));
    }
    // A file that does not load whole is not rewritten: nothing of it is lost.
    const int handled = ReprotectEntries(local.path);
    if (handled < 0) {
      EXPECT_EQ(ReadFileBytes(local.path), text);
    } else {
      EXPECT_EQ(ReprotectEntries(local.path), 0);
    }
    ReadPreferredKey(local);
  }
}

}  // namespace
