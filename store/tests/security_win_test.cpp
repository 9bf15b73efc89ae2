// Windows: the Local file's access rights and the standard file locations.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <string>

#include "common/wide.h"
#include "store/tests/test_support.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

namespace {

constexpr wchar_t kRestrictedDacl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The file's DACL in SDDL form, or "?" when it cannot be read.
std::wstring DaclText(const std::u16string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  std::u16string name = path;
  if (GetNamedSecurityInfoW(AsWide(&name[0]), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return L"?";
  }
  LPWSTR text = nullptr;
  std::wstring result = L"?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return result;
}

std::string Narrow(const std::wstring& text) { return ToUtf8(AsU16(text.c_str())); }

// Whether file descriptors set here read back as set. Wine keeps only what
// the Unix mode bits can say unless its server stores descriptors in
// extended attributes.
bool PlatformKeepsDescriptors(const TempFolder& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRestrictedDacl, SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, sd, FALSE};
  const std::u16string probe = folder.File(u"probe");
  HANDLE h = CreateFileW(AsWide(probe), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  const bool kept = DaclText(probe) == kRestrictedDacl;
  DeleteFileW(AsWide(probe));
  return kept;
}

// SIDs that may appear in the Local file's DACL: SYSTEM, Administrators and,
// where the platform derives the DACL from an owner (Wine), the owner.
bool AllowedSid(PSID sid, PSID owner) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         (owner != nullptr && EqualSid(sid, owner));
}

// Every access-allowed entry of the file's DACL names an allowed SID, and
// there is a DACL (a null DACL would let everyone in).
void ExpectNobodyElseAllowed(const std::u16string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  std::u16string name = path;
  ASSERT_EQ(GetNamedSecurityInfoW(AsWide(&name[0]), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  EXPECT_GT(dacl->AceCount, 0);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    EXPECT_TRUE(AllowedSid(sid, owner)) << "entry " << i << " of " << Narrow(DaclText(path));
  }
  LocalFree(sd);
}

// The Local file and its lock file let nobody but SYSTEM and Administrators
// in, from the first save on and after every later one.
TEST(LocalFileSecurity, NobodyElseIsAllowedAcrossSaves) {
  TempFolder folder;
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  const std::vector<uint8_t> record = SampleRecord(1);
  ASSERT_TRUE(AddEntry(local, u"D", u"U", u"pw", record.data(), record.size()));
  ExpectNobodyElseAllowed(local.path);
  ExpectNobodyElseAllowed(local.path + u".lock");
  ASSERT_EQ(ReprotectEntries(local.path), 1);
  ExpectNobodyElseAllowed(local.path);
  ASSERT_TRUE(RemoveEntry(local, 0));
  ExpectNobodyElseAllowed(local.path);
  EXPECT_FALSE(FileExists(local.path + u".new"));
}

// A Local file that exists with open rights gets the restricted ones when
// the store replaces it.
TEST(LocalFileSecurity, ReplacingAnOpenFileRestrictsIt) {
  TempFolder folder;
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                   &open, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, open, FALSE};
  HANDLE h = CreateFileW(AsWide(local.path), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
  LocalFree(open);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_NE(DaclText(local.path).find(L"WD"), std::wstring::npos) << Narrow(DaclText(local.path));
  ASSERT_TRUE(SetPreferredKey(local, u"key"));
  ExpectNobodyElseAllowed(local.path);
}

// Where the platform keeps descriptors as set (Windows), the DACL is exactly
// the protected one: full control for SYSTEM and Administrators, nothing
// inherited.
TEST(LocalFileSecurity, ExactProtectedDacl) {
  TempFolder folder;
  if (!PlatformKeepsDescriptors(folder)) {
    GTEST_SKIP() << "file descriptors do not read back as set here (Wine without descriptor storage)";
  }
  const UsersFile local = UsersFileIn(folder, CredentialKind::Local);
  const std::vector<uint8_t> record = SampleRecord(1);
  ASSERT_TRUE(AddEntry(local, u"D", u"U", u"pw", record.data(), record.size()));
  EXPECT_EQ(Narrow(DaclText(local.path)), Narrow(kRestrictedDacl));
  ASSERT_EQ(ReprotectEntries(local.path), 1);
  EXPECT_EQ(Narrow(DaclText(local.path)), Narrow(kRestrictedDacl));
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
