// Users files that the store did not write: files from standard XML tools
// load whole and survive a write; files that do not load whole are never
// replaced; leftovers of an interrupted save do not get in the way; the
// logon screen's calls do not wait long for a busy file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "store/tests/test_support.h"
#include "store/users_file_io.h"
#include "store/users_store.h"
#include "xml/marklet.h"

namespace {

// Collects the diagnostics lines written while it lives.
class DiagnosticsLines {
 public:
  DiagnosticsLines() { ostrel::SetDiagnosticsSink(&Collect, this); }
  ~DiagnosticsLines() { ostrel::SetDiagnosticsSink(nullptr, nullptr); }
  bool Has(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void Collect(const char* line, void* self) {
    static_cast<DiagnosticsLines*>(self)->lines.push_back(line);
  }
  std::vector<std::string> lines;
};

std::string Fixture(const char* name) {
  return ReadFileBytes(ToUtf16(std::string(OSTREL_SOURCE_DIR) + "/store/tests/fixtures/" + name));
}

const char16_t kFixtureKey[] = u"\\\\?\\hid#vid_1050&pid_0407#1";

class ForeignFilesTest : public ::testing::Test {
 protected:
  bool Add(const char16_t* user) {
    const std::vector<uint8_t> record = SampleRecord(7);
    return AddEntry(local, u"NEW", user, u"pw", record.data(), record.size());
  }

  TempFolder folder;
  UsersFile local = UsersFileIn(folder, CredentialKind::Local);
};

// Files written by ElementTree, minidom and xmllint (store/tests/fixtures,
// made by make_tool_files.py) hold three entries and the preferred key.
TEST_F(ForeignFilesTest, FilesOfStandardToolsListWholeAndSurviveAnAdd) {
  for (const char* name : {"etree_decl.xml", "etree_plain.xml", "etree_indented.xml",
                           "minidom.xml", "xmllint.xml", "single_quotes.xml", "utf16_bom.xml"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(WriteFileBytes(local.path, bytes));
    const std::vector<EntrySummary> expected = {
        {u"DOM", u"alice"}, {u"", u"bob's"}, {u"\u00e9quipe", u"\u65e5\u672c"}};
    std::vector<EntrySummary> entries = ListEntries(local);
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i].domain, expected[i].domain) << i;
      EXPECT_EQ(entries[i].user, expected[i].user) << i;
    }
    EXPECT_EQ(ReadPreferredKey(local), kFixtureKey);

    ASSERT_TRUE(Add(u"added"));
    entries = ListEntries(local);
    ASSERT_EQ(entries.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(entries[i].user, expected[i].user) << i;
    EXPECT_EQ(entries.back().user, u"added");
    EXPECT_EQ(ReadPreferredKey(local), kFixtureKey);
    Marklet::XMLDocument saved(local.path);
    EXPECT_EQ(saved.GetRootElement().GetName(), "e");
    // Written as UTF-8, and the declaration says so whatever the tool wrote.
    EXPECT_EQ(saved.GetHeader().encoding.GetValue().size(), 5u);
    EXPECT_EQ(ReadFileBytes(local.path).substr(0, 3), "\xEF\xBB\xBF");
  }
}

// Every write operation leaves a file that does not load whole byte for
// byte, fails, and says why on the diagnostics channel; readers list what
// they could read.
TEST_F(ForeignFilesTest, FilesThatDoNotLoadWholeAreNeverReplaced) {
  const std::string whole = Fixture("minidom.xml");
  ASSERT_FALSE(whole.empty());
  std::string random(700, '\0');
  uint32_t x = 12345;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  const std::string damaged[] = {
      whole.substr(0, whole.find("kp=\"1\"") + 3),        // cut in the middle of an entry
      whole.substr(0, whole.rfind("</users>")),           // cut after the last entry
      random,                                             // random bytes
      "<e><users><u d='a' u='b'/></users><!-- x</e>",      // unterminated comment
      "<e a=b=\"1\"><users/></e>",                         // attribute out of order
      // Text that ends at a zero before its first character (the fixtures'
      // script says how each was made).
      Fixture("utf16be_no_bom.xml"),
      Fixture("nul_then_document.xml"),
      Fixture("nul_then_garbage.xml"),
  };
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.substr(0, 60));
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(WriteFileBytes(local.path, bytes));
    DiagnosticsLines lines;
    EXPECT_FALSE(Add(u"added"));
    EXPECT_FALSE(RemoveEntry(local, 0));
    EXPECT_FALSE(SetPreferredKey(local, u"other"));
    EXPECT_EQ(ReprotectEntries(local.path), -1);
    EXPECT_EQ(ReadFileBytes(local.path), bytes);
    EXPECT_TRUE(lines.Has("does not load completely"));
    EXPECT_LE(ListEntries(local).size(), 3u);
  }
}

// A file with no text at all (no bytes, or only a byte-order mark) is an
// empty store: the first write fills it.
TEST_F(ForeignFilesTest, FilesWithNoTextTakeTheFirstWrite) {
  for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF"),
                                   std::string("\xFF\xFE")}) {
    SCOPED_TRACE(bytes.size());
    ASSERT_TRUE(WriteFileBytes(local.path, bytes));
    EXPECT_TRUE(ListEntries(local).empty());
    ASSERT_TRUE(Add(u"added"));
    ASSERT_EQ(ListEntries(local).size(), 1u);
  }
}

TEST_F(ForeignFilesTest, FilesOver16MegabytesAreNeitherReadNorReplaced) {
  const std::string big = "<e><users><u d=\"a\" u=\"b\"/></users>" +
                          std::string(16 * 1024 * 1024, ' ') + "</e>";
  ASSERT_TRUE(WriteFileBytes(local.path, big));
  EXPECT_TRUE(ListEntries(local).empty());
  EXPECT_FALSE(Add(u"added"));
  EXPECT_EQ(ReadFileBytes(local.path).size(), big.size());
}

// An interrupted save can leave "<users file>.new" (or a temporary with a
// random tag) behind; the next save goes ahead and removes it.
TEST_F(ForeignFilesTest, LeftoversOfAnInterruptedSaveGoWithTheNextSave) {
  ASSERT_TRUE(Add(u"first"));
  const std::u16string fixedName = local.path + u".new";
  const std::u16string taggedName = local.path + u".0badf00d.new";
  ASSERT_TRUE(WriteFileBytes(fixedName, "<e><users><u d=\"half"));
  ASSERT_TRUE(WriteFileBytes(taggedName, "half"));
  ASSERT_TRUE(Add(u"second"));
  EXPECT_FALSE(FileExists(fixedName));
  EXPECT_FALSE(FileExists(taggedName));
  ASSERT_TRUE(WriteFileBytes(fixedName, "stale"));
  ASSERT_TRUE(SetPreferredKey(local, u"key"));
  EXPECT_FALSE(FileExists(fixedName));
  EXPECT_EQ(ListEntries(local).size(), 2u);
}

// While another process holds the file's lock, the logon screen's readers
// and ReprotectEntries return after a short wait instead of the writers'
// ten seconds; readers still read the whole file, ReprotectEntries writes
// nothing and succeeds on a later call.
TEST_F(ForeignFilesTest, BusyFileDoesNotStallReadersOrReprotection) {
  ASSERT_TRUE(Add(u"first"));
  ASSERT_TRUE(SetPreferredKey(local, u"key"));
  const std::string before = ReadFileBytes(local.path);
  {
    UsersFileLock holder(local, UsersFileLock::Mode::Exclusive, 0);
    ASSERT_TRUE(holder.held());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadPreferredKey(local), u"key");
    EXPECT_EQ(ListEntries(local).size(), 1u);
    UserEntry entry;
    EXPECT_TRUE(ReadEntry(local, 0, entry));
    EXPECT_EQ(ReprotectEntries(local.path), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Four calls of at most 100 ms each; the writers' wait is 10 s per call.
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(ReadFileBytes(local.path), before);
  }
  EXPECT_EQ(ReprotectEntries(local.path), 1);
}

}  // namespace
