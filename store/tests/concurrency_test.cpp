// Two processes add entries to the same Local file and re-protect it at the
// same time. No update may be lost and no entry re-protected twice.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "store/secret_protection.h"
#include "store/tests/child_process.h"
#include "store/tests/concurrency_entries.h"
#include "store/tests/test_support.h"
#include "store/users_store.h"
#include "xml/marklet.h"

namespace {

constexpr int kPerWriter = 50;

TEST(ConcurrentWriters, NoEntryLostAndEachReprotectedOnce) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  const std::u16string go = folder.File(u"go");
  const char* tags[] = {"alpha", "beta"};

  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (const char* tag : tags) {
    writers.emplace_back(new ChildProcess(
        STORE_WORKER_PATH, {ToUtf8(local.path), tag, std::to_string(kPerWriter),
                            ToUtf8(folder.File(ToUtf16(tag) + u".result")), ToUtf8(go)}));
    ASSERT_TRUE(writers.back()->started()) << STORE_WORKER_PATH;
  }
  ASSERT_TRUE(WriteFileBytes(go, "go"));
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

  long handled = 0;
  for (const char* tag : tags) {
    handled += std::atol(ReadFileBytes(folder.File(ToUtf16(tag) + u".result")).c_str());
  }
  EXPECT_EQ(handled, 2 * kPerWriter);

  // The file parses and holds every entry once, each marked re-protected and
  // opening to what its writer stored.
  Marklet::XMLDocument document;
  const std::string text = ReadFileBytes(local.path);
  ASSERT_EQ(document.Parse(text.data() + 3, text.size() - 3), 0);
  std::map<std::u16string, int> seen;
  const std::vector<EntrySummary> entries = ListEntries(local);
  ASSERT_EQ(entries.size(), 2u * kPerWriter);
  for (size_t position = 0; position < entries.size(); ++position) {
    UserEntry entry;
    ASSERT_TRUE(ReadEntry(local, position, entry));
    ++seen[entry.user];
    const std::string user = ToUtf8(entry.user);
    const size_t dash = user.rfind('-');
    ASSERT_NE(dash, std::string::npos) << user;
    const ConcurrencyEntry expected =
        MakeConcurrencyEntry(user.substr(0, dash), std::atoi(user.c_str() + dash + 1));
    EXPECT_EQ(entry.domain, expected.domain);
    std::vector<uint8_t> plain(kPasswordBlockSize);
    ASSERT_TRUE(UnprotectSecret(entry.passwordBlob.data(), entry.passwordBlob.size(), plain.data(),
                                plain.size())) << user;
    EXPECT_EQ(plain, ExpectedPasswordBlock(expected.password)) << user;
    std::vector<uint8_t> record(kStoredRecordSize);
    ASSERT_TRUE(UnprotectSecret(entry.recordBlob.data(), entry.recordBlob.size(), record.data(),
                                record.size())) << user;
    EXPECT_EQ(record, expected.record) << user;
    const auto& children = document.GetRootElement().FindElement("users")->GetChildren();
    ASSERT_LT(position, children.size());
    auto kp = children[position]->FindVariable("kp");
    ASSERT_TRUE(kp);
    EXPECT_EQ(kp->GetValue(), "1") << user;
  }
  for (const char* tag : tags) {
    for (int i = 0; i < kPerWriter; ++i) {
      EXPECT_EQ(seen[MakeConcurrencyEntry(tag, i).user], 1) << tag << "-" << i;
    }
  }
}

}  // namespace
