// Windows: the Local file's access rights and the standard file locations.
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <string>

#include "common/wide.h"
#include "store/tests/test_support.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

namespace {

struct DaclView {
  bool readable = false;
  bool protectedDacl = false;
  int aces = -1;
  bool systemFull = false, adminsFull = false, anyInherited = false, anyOther = false;
};

DaclView ReadDacl(const std::u16string& path) {
  DaclView view;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::u16string name = path;
  if (GetNamedSecurityInfoW(AsWide(&name[0]), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return view;
  }
  view.readable = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) {
    view.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  }
  if (dacl != nullptr) {
    view.aces = dacl->AceCount;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceFlags & INHERITED_ACE) view.anyInherited = true;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        view.anyOther = true;
        continue;
      }
      const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      const bool full = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
      if (IsWellKnownSid(sid, WinLocalSystemSid) && full) {
        view.systemFull = true;
      } else if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) && full) {
        view.adminsFull = true;
      } else {
        view.anyOther = true;
      }
    }
  }
  LocalFree(sd);
  return view;
}

void ExpectOnlySystemAndAdministrators(const std::u16string& path) {
  const DaclView view = ReadDacl(path);
  ASSERT_TRUE(view.readable);
  EXPECT_TRUE(view.protectedDacl);
  EXPECT_EQ(view.aces, 2);
  EXPECT_TRUE(view.systemFull);
  EXPECT_TRUE(view.adminsFull);
  EXPECT_FALSE(view.anyInherited);
  EXPECT_FALSE(view.anyOther);
}

TEST(LocalFileSecurity, OnlySystemAndAdministratorsAcrossSaves) {
  TempFolder folder;
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  const std::vector<uint8_t> record = SampleRecord(1);
  ASSERT_TRUE(AddEntry(local, u"D", u"U", u"pw", record.data(), record.size()));
  ExpectOnlySystemAndAdministrators(local.path);
  ExpectOnlySystemAndAdministrators(local.path + u".lock");
  ASSERT_EQ(ReprotectEntries(local.path), 1);
  ExpectOnlySystemAndAdministrators(local.path);
  ASSERT_TRUE(RemoveEntry(local, 0));
  ExpectOnlySystemAndAdministrators(local.path);
  EXPECT_FALSE(FileExists(local.path + u".new"));
}

// A Local file that already exists with open rights gets the restricted ones
// when the store replaces it.
TEST(LocalFileSecurity, ReplacingAnOpenFileRestrictsIt) {
  TempFolder folder;
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  ASSERT_TRUE(WriteFileBytes(local.path, "<e><users/></e>"));
  EXPECT_FALSE(ReadDacl(local.path).protectedDacl);
  ASSERT_TRUE(SetPreferredKey(local, u"key"));
  ExpectOnlySystemAndAdministrators(local.path);
}

TEST(LocalFileSecurity, RemoteFileKeepsTheFolderRights) {
  TempFolder folder;
  const UsersFile remote = UsersFileIn(folder, CredentialKind::Remote);
  ASSERT_TRUE(SetPreferredKey(remote, u"key"));
  const DaclView view = ReadDacl(remote.path);
  ASSERT_TRUE(view.readable);
  EXPECT_FALSE(view.protectedDacl);
}

TEST(UsersFilePaths, SystemDirectoryAndLocalAppData) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(UsersFilePath(CredentialKind::Local),
            std::u16string(AsU16(system)) + u"\\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml");

  PWSTR appData = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &appData), S_OK);
  const std::u16string expected =
      std::u16string(AsU16(appData)) + u"\\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml";
  CoTaskMemFree(appData);
  EXPECT_EQ(UsersFilePath(CredentialKind::Remote), expected);
  EXPECT_EQ(UsersFileOf(CredentialKind::Remote).kind, CredentialKind::Remote);
}

}  // namespace
