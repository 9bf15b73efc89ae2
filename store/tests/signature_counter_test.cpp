// The signature counter of an entry ("kc"): read, written back under the
// lock, kept by every other write, and a file holding it still read by the
// code that knows nothing of it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "store/stored_int.h"
#include "store/tests/child_process.h"
#include "store/tests/test_support.h"
#include "store/users_store.h"
#include "xml/marklet.h"

namespace {

std::string Fixture(const char* name) {
  return ReadFileBytes(ToUtf16(std::string(OSTREL_SOURCE_DIR) + "/store/tests/fixtures/" + name));
}

class SignatureCounterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

  bool Add(const char16_t* user, uint32_t seed) {
    const std::vector<uint8_t> record = SampleRecord(seed);
    return AddEntry(local, u"CORP", user, u"pw", record.data(), record.size());
  }

  UserEntry Read(size_t position) {
    UserEntry entry;
    EXPECT_TRUE(ReadEntry(local, position, entry));
    return entry;
  }

  // The attributes of entry `position` as name=value pairs in file order,
  // read with the XML library alone: what code that knows only the entry's
  // first six attributes sees, plus anything it would carry along.
  std::vector<std::string> Attributes(size_t position) {
    Marklet::XMLDocument document(local.path);
    std::vector<std::string> out;
    auto users = document.GetRootElement().FindElement("users", false);
    if (!users || position >= users->GetChildren().size()) return out;
    for (const auto& variable : users->GetChildren()[position]->GetVariables())
      out.push_back(variable->GetName() + "=" + variable->GetValue());
    return out;
  }

  TempFolder folder;
  UsersFile local = UsersFileIn(folder, CredentialKind::Local);
};

TEST(StoredCounter, ParsesOnlyPlainDecimalsInRange) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},           {"1", true, 1},           {"4294967295", true, 4294967295u},
      {"0041", true, 41},       {"4294967296", false, 0}, {"99999999999", false, 0},
      {"", false, 0},           {"-1", false, 0},         {"+1", false, 0},
      {" 1", false, 0},         {"1 ", false, 0},         {"0x10", false, 0},
      {"1e3", false, 0},        {"12a", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 7;
    EXPECT_EQ(ParseStoredCounter(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7u);
  }
  EXPECT_EQ(FormatStoredCounter(4294967295u), "4294967295");
}

TEST_F(SignatureCounterTest, FirstLogonRecordsItAndOnlyHigherValuesReplaceIt) {
  ASSERT_TRUE(Add(u"alice", 1));
  UserEntry entry = Read(0);
  EXPECT_FALSE(entry.hasCounter);

  EXPECT_EQ(RecordSignatureCounter(local, 0, entry.recordBlob, 5), CounterWrite::kWritten);
  entry = Read(0);
  EXPECT_TRUE(entry.hasCounter);
  EXPECT_EQ(entry.counter, 5u);

  const std::string before = ReadFileBytes(local.path);
  EXPECT_EQ(RecordSignatureCounter(local, 0, entry.recordBlob, 5), CounterWrite::kNotHigher);
  EXPECT_EQ(RecordSignatureCounter(local, 0, entry.recordBlob, 3), CounterWrite::kNotHigher);
  EXPECT_EQ(ReadFileBytes(local.path), before);

  EXPECT_EQ(RecordSignatureCounter(local, 0, entry.recordBlob, 4294967295u), CounterWrite::kWritten);
  EXPECT_EQ(Read(0).counter, 4294967295u);
  // The attribute follows the entry's six, so older readers see them in place.
  const std::vector<std::string> attributes = Attributes(0);
  ASSERT_EQ(attributes.size(), 7u);
  EXPECT_EQ(attributes[6], "kc=4294967295");
}

TEST_F(SignatureCounterTest, WritesOnlyToTheEntryThatStillHoldsTheRecord) {
  ASSERT_TRUE(Add(u"alice", 1));
  ASSERT_TRUE(Add(u"bob", 2));
  const UserEntry alice = Read(0);
  const UserEntry bob = Read(1);
  // The manager deleted alice meanwhile: bob is now at position 0.
  ASSERT_TRUE(RemoveEntry(local, 0));
  const std::string before = ReadFileBytes(local.path);
  EXPECT_EQ(RecordSignatureCounter(local, 1, bob.recordBlob, 9), CounterWrite::kNoEntry);
  EXPECT_EQ(RecordSignatureCounter(local, 0, alice.recordBlob, 9), CounterWrite::kNoEntry);
  EXPECT_EQ(ReadFileBytes(local.path), before);
  EXPECT_EQ(RecordSignatureCounter(local, 0, bob.recordBlob, 9), CounterWrite::kWritten);
  EXPECT_EQ(Read(0).counter, 9u);
}

TEST_F(SignatureCounterTest, DamagedOrMissingFilesAreNotWritten) {
  const std::vector<uint8_t> blob = {1, 2, 3};
  EXPECT_EQ(RecordSignatureCounter(local, 0, blob, 1), CounterWrite::kFailed);
  EXPECT_FALSE(FileExists(local.path));
  const std::string cut = "<e><users><u d=\"x\" k=\"AQID\" kc=\"1\"/><u d=\"open";
  ASSERT_TRUE(WriteFileBytes(local.path, cut));
  EXPECT_EQ(RecordSignatureCounter(local, 0, blob, 2), CounterWrite::kFailed);
  EXPECT_EQ(ReadFileBytes(local.path), cut);
}

TEST_F(SignatureCounterTest, UnreadableStoredValuesCountAsNone) {
  for (const char* value : {"", "-5", "0x20", "99999999999", "abc"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(WriteFileBytes(local.path, std::string("<e><users><u d=\"D\" u=\"U\" k=\"AQID\" kc=\"") + value +
                                               "\"/></users></e>"));
    const UserEntry entry = Read(0);
    EXPECT_FALSE(entry.hasCounter);
    EXPECT_EQ(RecordSignatureCounter(local, 0, entry.recordBlob, 3), CounterWrite::kWritten);
    EXPECT_EQ(Read(0).counter, 3u);
  }
}

// A file written by this version, with counters on two of three entries: the
// entries read whole, and an add and a delete (the manager's writes, which
// knew nothing of the counter before) keep every other entry's attributes.
TEST_F(SignatureCounterTest, FileWithCountersSurvivesTheWritesThatIgnoreThem) {
  ASSERT_TRUE(WriteFileBytes(local.path, Fixture("with_counters.xml")));
  const std::vector<EntrySummary> listed = ListEntries(local);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].user, u"carol");
  const UserEntry alice = Read(0);
  EXPECT_EQ(alice.recordLength, 2347);
  EXPECT_EQ(alice.recordBlob, (std::vector<uint8_t>{'K', 'E', 'Y', '1'}));
  EXPECT_TRUE(alice.hasCounter);
  EXPECT_EQ(alice.counter, 41u);
  EXPECT_FALSE(Read(1).hasCounter);
  EXPECT_EQ(Read(2).counter, 4294967295u);

  const std::vector<std::string> aliceBefore = Attributes(0);
  const std::vector<std::string> carolBefore = Attributes(2);
  ASSERT_EQ(aliceBefore.back(), "kc=41");
  ASSERT_TRUE(Add(u"dave", 4));
  ASSERT_TRUE(RemoveEntry(local, 1));
  ASSERT_EQ(ListEntries(local).size(), 3u);
  EXPECT_EQ(Attributes(0), aliceBefore);
  EXPECT_EQ(Attributes(1), carolBefore);
  EXPECT_EQ(Read(2).user, u"dave");
  EXPECT_FALSE(Read(2).hasCounter);
  // Re-protection on the logon screen keeps it as well.
  ReprotectEntries(local.path);
  EXPECT_EQ(Attributes(0).back(), "kc=41");
  EXPECT_EQ(Read(1).counter, 4294967295u);
}

// A thousand logons write their counter back while another process takes the
// file now and then: a write either lands or is skipped at once, and the file
// keeps every entry.
TEST_F(SignatureCounterTest, AThousandWriteBacksBesideAnotherLockHolder) {
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(Add(i == 1 ? u"bob" : u"other", i + 1));
  const UserEntry bob = Read(1);
  const std::u16string go = folder.File(u"go");
  ChildProcess holder(STORE_WORKER_PATH, {"--hold", ToUtf8(local.path), "20", "150", ToUtf8(go)});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(WriteFileBytes(go, "go"));
  int written = 0, busy = 0;
  uint32_t lastWritten = 0;
  long long slowestMs = 0;
  for (uint32_t counter = 1; counter <= 1000; ++counter) {
    const auto start = std::chrono::steady_clock::now();
    const CounterWrite result = RecordSignatureCounter(local, 1, bob.recordBlob, counter);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (ms > slowestMs) slowestMs = ms;
    ASSERT_TRUE(result == CounterWrite::kWritten || result == CounterWrite::kBusy) << counter;
    if (result == CounterWrite::kWritten) {
      ++written;
      lastWritten = counter;
    } else {
      ++busy;
    }
    if (counter % 50 == 0) {
      ASSERT_EQ(ListEntries(local).size(), 3u) << counter;
    }
  }
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_GT(written, 0);
  std::printf("counter write-backs: %d written, %d skipped while the file was held; slowest %lld ms\n", written,
              busy, slowestMs);
  ASSERT_EQ(ListEntries(local).size(), 3u);
  EXPECT_EQ(Read(1).counter, lastWritten);
  EXPECT_FALSE(Read(0).hasCounter);
  EXPECT_FALSE(Read(2).hasCounter);
  EXPECT_EQ(Read(1).user, u"bob");
}

}  // namespace
