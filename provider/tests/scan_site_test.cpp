// The provider's scan site over a real users file in a scratch folder: the
// entries it hands the scan (all of them, in order, from one reading) and
// the module's watcher count it reports.
#include "provider/scan_site.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/testing/scratch_files.h"
#include "provider/module_use.h"
#include "store/secret_protection.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

namespace ostrel {
namespace {

std::vector<uint8_t> RecordTagged(uint8_t tag) {
  std::vector<uint8_t> record(kStoredRecordSize, 0x5A);
  record[0] = tag;
  return record;
}

class ScanSiteTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUsersFolderForTesting(CredentialKind::Local, folder_.path()); }
  void TearDown() override { SetUsersFolderForTesting(CredentialKind::Local, u""); }

  testsupport::ScratchFolder folder_;
  LogonChannel channel_;
  ProviderScanSite site_{channel_, CredentialKind::Local};
};

TEST_F(ScanSiteTest, EveryEntryInListOrder) {
  EXPECT_TRUE(site_.Entries().empty()) << "no users file yet";
  for (uint8_t tag : {1, 2, 3}) {
    const std::vector<uint8_t> record = RecordTagged(tag);
    ASSERT_TRUE(AddEntry(CredentialKind::Local, u"CORP", u"user" + std::u16string(1, char16_t(u'0' + tag)),
                         u"pw", record.data(), record.size()));
  }
  const std::vector<ScanEntry> entries = site_.Entries();
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(entries[i].recordLength, static_cast<int>(kStoredRecordSize));
    std::vector<uint8_t> record(kStoredRecordSize);
    ASSERT_TRUE(site_.UnprotectRecord(entries[i].recordBlob, record.data(), record.size()));
    EXPECT_EQ(record, RecordTagged(static_cast<uint8_t>(i + 1)));
  }
}

TEST_F(ScanSiteTest, AnyRunningWatcherMakesTheKeyBusy) {
  EXPECT_FALSE(site_.WatcherBusy());
  {
    ModuleUseToken one(CurrentModuleUse().watchers);
    EXPECT_TRUE(site_.WatcherBusy());
    ModuleUseToken two(CurrentModuleUse().watchers);
    EXPECT_TRUE(site_.WatcherBusy());
  }
  EXPECT_FALSE(site_.WatcherBusy());
}

}  // namespace
}  // namespace ostrel
