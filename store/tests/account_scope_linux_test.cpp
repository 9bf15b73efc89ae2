// Linux test model: the re-protection moves Local secrets from the machine to
// the account of the logon component, and the standard folders are the ones
// the test chose.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "store/protect_test_model.h"
#include "store/secret_protection.h"
#include "store/tests/test_support.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

namespace {

class AccountScopeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetProtectionAccountForTesting("");
    SetUsersFolderForTesting(CredentialKind::Local, u"");
    SetUsersFolderForTesting(CredentialKind::Remote, u"");
  }
  static bool Opens(const std::vector<uint8_t>& blob, size_t length) {
    std::vector<uint8_t> out(length);
    return UnprotectSecret(blob.data(), blob.size(), out.data(), length);
  }
  TempFolder localFolder, remoteFolder;
};

TEST_F(AccountScopeTest, ReprotectionBindsLocalSecretsToTheLogonAccount) {
  SetUsersFolderForTesting(CredentialKind::Local, localFolder.path());
  SetUsersFolderForTesting(CredentialKind::Remote, remoteFolder.path());
  const std::vector<uint8_t> record = SampleRecord(5);

  SetProtectionAccountForTesting("administrator");
  ASSERT_TRUE(AddEntry(CredentialKind::Local, u"D", u"U", u"pw", record.data(), record.size()));
  ASSERT_TRUE(AddEntry(CredentialKind::Remote, u"D", u"U", u"pw", record.data(), record.size()));
  UserEntry local, remote;
  ASSERT_TRUE(ReadEntry(CredentialKind::Local, 0, local));
  ASSERT_TRUE(ReadEntry(CredentialKind::Remote, 0, remote));

  // Machine-scope blobs open for any account; the Remote blobs only for their user.
  SetProtectionAccountForTesting("logon");
  EXPECT_TRUE(Opens(local.passwordBlob, kPasswordBlockSize));
  EXPECT_TRUE(Opens(local.recordBlob, kStoredRecordSize));
  EXPECT_FALSE(Opens(remote.passwordBlob, kPasswordBlockSize));
  EXPECT_FALSE(Opens(remote.recordBlob, kStoredRecordSize));

  ASSERT_EQ(ReprotectEntries(UsersFilePath(CredentialKind::Local)), 1);
  ASSERT_TRUE(ReadEntry(CredentialKind::Local, 0, local));
  EXPECT_TRUE(Opens(local.passwordBlob, kPasswordBlockSize));
  EXPECT_TRUE(Opens(local.recordBlob, kStoredRecordSize));

  SetProtectionAccountForTesting("administrator");
  EXPECT_FALSE(Opens(local.passwordBlob, kPasswordBlockSize));
  EXPECT_FALSE(Opens(local.recordBlob, kStoredRecordSize));
  EXPECT_TRUE(Opens(remote.passwordBlob, kPasswordBlockSize));
}

TEST_F(AccountScopeTest, PreferredKeyGoesIntoBothFilesCreatingThem) {
  SetUsersFolderForTesting(CredentialKind::Local, localFolder.path());
  SetUsersFolderForTesting(CredentialKind::Remote, remoteFolder.path());
  ASSERT_FALSE(FileExists(UsersFilePath(CredentialKind::Local)));
  ASSERT_TRUE(SetPreferredKey(u"/dev/hidraw3"));
  EXPECT_TRUE(FileExists(UsersFilePath(CredentialKind::Local)));
  EXPECT_TRUE(FileExists(UsersFilePath(CredentialKind::Remote)));
  EXPECT_EQ(ReadPreferredKey(CredentialKind::Local), u"/dev/hidraw3");
  EXPECT_EQ(ReadPreferredKey(CredentialKind::Remote), u"/dev/hidraw3");
}

TEST_F(AccountScopeTest, PathsFollowTheChosenFoldersWithinTheBound) {
  SetUsersFolderForTesting(CredentialKind::Local, u"/srv/a");
  EXPECT_EQ(UsersFilePath(CredentialKind::Local),
            u"/srv/a/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml");
  // 1000 units hold the path and its terminator, no more.
  const std::u16string name = u"/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml";
  const std::u16string fits(kUsersPathCapacity - 1 - name.size(), u'a');
  SetUsersFolderForTesting(CredentialKind::Local, fits);
  EXPECT_EQ(UsersFilePath(CredentialKind::Local).size(), kUsersPathCapacity - 1);
  SetUsersFolderForTesting(CredentialKind::Local, fits + u"a");
  EXPECT_TRUE(UsersFilePath(CredentialKind::Local).empty());
}

// The model of the Local file's restricted rights: owner only. Readers
// create no file.
TEST_F(AccountScopeTest, LocalFileIsForItsOwnerOnly) {
  const UsersFile local = UsersFileIn(localFolder, CredentialKind::Local);
  EXPECT_TRUE(ListEntries(local).empty());
  EXPECT_FALSE(FileExists(local.path + u".lock"));
  const std::vector<uint8_t> record = SampleRecord(1);
  ASSERT_TRUE(AddEntry(local, u"D", u"U", u"pw", record.data(), record.size()));
  for (const std::u16string& path : {local.path, local.path + u".lock"}) {
    struct stat info = {};
    ASSERT_EQ(stat(ToUtf8(path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << ToUtf8(path);
  }
}

}  // namespace
