// The built ostrelcp.dll as the logon user interface loads it, without a key:
// the exports and the factory, the provider's scenarios, the credentials
// dialog's flags, fields and enumeration, the tile's getters, its
// serialization (byte for byte against MinGW's KERB_INTERACTIVE_LOGON layout
// and a hand-built 32-bit one, with the LSA's package from the test seam, and
// the failure path of the real LSA lookup), that no serialization happens
// without a confirmed touch (the test builds' hook stands in for a watcher's
// verified touch and moves the confirmation's clock), and the module's unload
// answer.
#include <windows.h>
#include <ntsecapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/wide.h"
#include "provider/credential_provider_interfaces.h"
#include "registration/provider_registration.h"
#include "provider/tile_text.h"
#include "store/users_file_path.h"
#include "store/users_store.h"

namespace ostrel {
namespace {

using GetClassObjectFn = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(__stdcall*)();
using ConfirmTouchFn = void(__stdcall*)(long, unsigned long);
using AdvanceClockFn = void(__stdcall*)(long);

constexpr ULONG kSeamPackage = 4242;

// The module, loaded once for the whole test program.
class Module {
 public:
  static Module& Get() {
    static Module module;
    return module;
  }
  HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** object) { return getClassObject_(classId, iid, object); }
  HRESULT CanUnloadNow() { return canUnloadNow_(); }
  // As a watcher after a verified touch of entry `index`'s key.
  void ConfirmTouch(long index, unsigned long counter = 0) { confirmTouch_(index, counter); }
  void AdvanceClock(long ms) { advanceClock_(ms); }
  bool loaded() const {
    return module_ != nullptr && getClassObject_ != nullptr && canUnloadNow_ != nullptr && confirmTouch_ != nullptr &&
           advanceClock_ != nullptr;
  }

 private:
  Module() {
    module_ = LoadLibraryW(OSTREL_PROVIDER_DLL);
    if (module_ == nullptr) return;
    getClassObject_ =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ =
        reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    confirmTouch_ =
        reinterpret_cast<ConfirmTouchFn>(reinterpret_cast<void*>(GetProcAddress(module_, "OstrelTestConfirmTouch")));
    advanceClock_ =
        reinterpret_cast<AdvanceClockFn>(reinterpret_cast<void*>(GetProcAddress(module_, "OstrelTestAdvanceClock")));
  }
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadNowFn canUnloadNow_ = nullptr;
  ConfirmTouchFn confirmTouch_ = nullptr;
  AdvanceClockFn advanceClock_ = nullptr;
};

std::vector<uint8_t> Record(uint8_t seed) {
  std::vector<uint8_t> record(2347, 0);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(seed + i);
  return record;
}

std::u16string ComputerName() {
  wchar_t name[1000] = {};
  DWORD size = 1000;
  GetComputerNameW(name, &size);
  return AsU16(name);
}

std::vector<uint8_t> ExpectedBlock(KERB_LOGON_SUBMIT_TYPE type, const std::u16string& domain,
                                   const std::u16string& user, const std::u16string& password) {
  const size_t header = sizeof(KERB_INTERACTIVE_LOGON);
  const size_t d = domain.size() * 2, u = user.size() * 2, p = password.size() * 2;
  KERB_INTERACTIVE_LOGON logon;
  std::memset(&logon, 0, sizeof(logon));
  logon.MessageType = type;
  logon.LogonDomainName.Length = logon.LogonDomainName.MaximumLength = static_cast<USHORT>(d);
  logon.LogonDomainName.Buffer = reinterpret_cast<PWSTR>(header);
  logon.UserName.Length = logon.UserName.MaximumLength = static_cast<USHORT>(u);
  logon.UserName.Buffer = reinterpret_cast<PWSTR>(header + d);
  logon.Password.Length = logon.Password.MaximumLength = static_cast<USHORT>(p);
  logon.Password.Buffer = reinterpret_cast<PWSTR>(header + d + u);
  std::vector<uint8_t> block(header + d + u + p);
  std::memcpy(block.data(), &logon, header);
  std::memcpy(block.data() + header, domain.data(), d);
  std::memcpy(block.data() + header + d, user.data(), u);
  std::memcpy(block.data() + header + d + u, password.data(), p);
  return block;
}

// The 32-bit layout a WOW64 caller reads, built field by field: message type,
// then three counted strings of (length, maximum length, 4-byte offset).
std::vector<uint8_t> ExpectedBlock32(uint32_t type, const std::u16string& domain, const std::u16string& user,
                                     const std::u16string& password) {
  std::vector<uint8_t> block(28, 0);
  auto put = [&block](size_t at, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, type, 4);
  uint32_t offset = 28;
  size_t at = 4;
  for (const std::u16string* text : {&domain, &user, &password}) {
    put(at, static_cast<uint32_t>(text->size() * 2), 2);
    put(at + 2, static_cast<uint32_t>(text->size() * 2), 2);
    put(at + 4, offset, 4);
    offset += static_cast<uint32_t>(text->size() * 2);
    at += 8;
  }
  for (const std::u16string* text : {&domain, &user, &password}) {
    for (char16_t c : *text) {
      block.push_back(static_cast<uint8_t>(c & 0xFF));
      block.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  return block;
}

// Replaces the first entry's password blob with bytes that open nowhere.
void SpoilPassword(CredentialKind kind) {
  const std::u16string path = UsersFilePath(kind);
  std::string bytes(65536, '\0');
  HANDLE file = CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  const size_t start = bytes.find(" p=\"");
  ASSERT_NE(start, std::string::npos);
  bytes.replace(start + 4, bytes.find('"', start + 4) - start - 4, "AAECAwQF");
  file = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

class ProviderModule : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(Module::Get().loaded()) << "cannot load " << GetLastError();
    for (CredentialKind kind : {CredentialKind::Local, CredentialKind::Remote}) {
      DeleteFileW(AsWide(UsersFilePath(kind)));
    }
    _putenv_s("OSTREL_TEST_NEGOTIATE_PACKAGE", std::to_string(kSeamPackage).c_str());
    ASSERT_EQ(Module::Get().GetClassObject(kProviderClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory_)),
              S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(&provider_)), S_OK);
  }
  void TearDown() override {
    for (ICredentialProviderCredential* tile : tiles_) tile->Release();
    if (provider_ != nullptr) {
      provider_->UnAdvise();  // nothing confirmed outlives a test
      provider_->Release();
    }
    if (factory_ != nullptr) factory_->Release();
    for (CredentialKind kind : {CredentialKind::Local, CredentialKind::Remote}) {
      DeleteFileW(AsWide(UsersFilePath(kind)));
    }
  }

  void Add(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
           const std::u16string& password) {
    const std::vector<uint8_t> record = Record(static_cast<uint8_t>(user.size()));
    ASSERT_TRUE(AddEntry(kind, domain, user, password.c_str(), record.data(), record.size()));
  }

  ICredentialProviderCredential* Tile(DWORD index) {
    ICredentialProviderCredential* tile = nullptr;
    EXPECT_EQ(provider_->GetCredentialAt(index, &tile), S_OK);
    if (tile != nullptr) tiles_.push_back(tile);
    return tile;
  }

  std::wstring String(ICredentialProviderCredential* tile, DWORD field) {
    LPWSTR text = nullptr;
    if (FAILED(tile->GetStringValue(field, &text)) || text == nullptr) return L"<none>";
    std::wstring out = text;
    CoTaskMemFree(text);
    return out;
  }

  struct Serialized {
    HRESULT result;
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization;
    std::vector<uint8_t> block;
    std::wstring status;
    CREDENTIAL_PROVIDER_STATUS_ICON icon;
  };
  Serialized Serialize(ICredentialProviderCredential* tile) {
    Serialized s = {};
    s.response = CPGSR_RETURN_NO_CREDENTIAL_FINISHED;
    LPWSTR status = nullptr;
    s.result = tile->GetSerialization(&s.response, &s.serialization, &status, &s.icon);
    if (s.serialization.rgbSerialization != nullptr) {
      s.block.assign(s.serialization.rgbSerialization,
                     s.serialization.rgbSerialization + s.serialization.cbSerialization);
      CoTaskMemFree(s.serialization.rgbSerialization);
    }
    if (status != nullptr) {
      s.status = status;
      CoTaskMemFree(status);
    }
    return s;
  }

  IClassFactory* factory_ = nullptr;
  ICredentialProvider* provider_ = nullptr;
  std::vector<ICredentialProviderCredential*> tiles_;
  DWORD count_ = 0, default_ = 0;
  BOOL autoLogon_ = FALSE;
};

TEST_F(ProviderModule, FactoryAndProviderLeadToEachOther) {
  void* object = nullptr;
  EXPECT_EQ(Module::Get().GetClassObject(IID_IClassFactory, IID_IClassFactory, &object), E_FAIL);  // other class
  EXPECT_EQ(Module::Get().GetClassObject(kProviderClassId, IID_ICredentialProvider, &object), E_NOINTERFACE);
  EXPECT_EQ(Module::Get().GetClassObject(kProviderClassId, IID_IUnknown, nullptr), E_POINTER);

  IClassFactory* again = nullptr;
  ASSERT_EQ(Module::Get().GetClassObject(kProviderClassId, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, factory_);
  const ULONG count = again->AddRef();
  EXPECT_EQ(again->AddRef(), count + 1);  // one more per reference
  again->Release();
  again->Release();
  again->Release();

  ICredentialProvider* provider = nullptr;
  ASSERT_EQ(factory_->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(&provider)), S_OK);
  EXPECT_EQ(provider, provider_);
  provider->Release();

  IUnknown* unknown = nullptr;
  ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(factory_));
  ICredentialProvider* viaFactory = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ICredentialProvider, reinterpret_cast<void**>(&viaFactory)), S_OK);
  EXPECT_EQ(viaFactory, provider_);
  viaFactory->Release();
  unknown->Release();

  IClassFactory* viaProvider = nullptr;
  ASSERT_EQ(provider_->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&viaProvider)), S_OK);
  EXPECT_EQ(viaProvider, factory_);
  viaProvider->Release();
  EXPECT_EQ(provider_->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(provider_->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
}

TEST_F(ProviderModule, ScenariosAndFields) {
  const struct {
    int scenario;
    HRESULT expected;
  } scenarios[] = {{1, S_OK}, {2, S_OK}, {4, S_OK}, {3, E_NOTIMPL}, {0, E_INVALIDARG}, {5, E_INVALIDARG}, {-1, E_INVALIDARG}};
  for (const auto& row : scenarios) {
    EXPECT_EQ(provider_->SetUsageScenario(static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(row.scenario), 0),
              row.expected)
        << row.scenario;
  }
  DWORD count = 0;
  ASSERT_EQ(provider_->GetFieldDescriptorCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  const struct {
    CREDENTIAL_PROVIDER_FIELD_TYPE type;
    const wchar_t* label;
  } fields[] = {{CPFT_TILE_IMAGE, L"Image"}, {CPFT_LARGE_TEXT, L"Ostrel"}, {CPFT_SMALL_TEXT, L"Prompt"}};
  for (DWORD i = 0; i < 3; ++i) {
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
    ASSERT_EQ(provider_->GetFieldDescriptorAt(i, &descriptor), S_OK);
    EXPECT_EQ(descriptor->dwFieldID, i);
    EXPECT_EQ(descriptor->cpft, fields[i].type);
    EXPECT_STREQ(descriptor->pszLabel, fields[i].label);
    EXPECT_TRUE(IsEqualGUID(descriptor->guidFieldType, GUID_NULL));
    CoTaskMemFree(descriptor->pszLabel);
    CoTaskMemFree(descriptor);
  }
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = reinterpret_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(1);
  EXPECT_EQ(provider_->GetFieldDescriptorAt(3, &descriptor), E_INVALIDARG);
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(provider_->GetFieldDescriptorAt(0, nullptr), E_POINTER);
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  EXPECT_EQ(provider_->SetSerialization(nullptr), E_NOTIMPL);
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, 0), S_OK);
  EXPECT_EQ(provider_->SetSerialization(nullptr), E_INVALIDARG);  // the dialog's input is looked at
}

TEST_F(ProviderModule, TilesComeFromTheScenariosUsersFile) {
  Add(CredentialKind::Local, u"CORP", u"first", u"pw1");
  Add(CredentialKind::Local, ComputerName(), u"second", u"pw2");
  Add(CredentialKind::Remote, u"", u"remote", u"pw3");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  DWORD count = 0, defaultIndex = 0;
  BOOL autoLogon = TRUE;
  EXPECT_EQ(provider_->GetCredentialCount(nullptr, &defaultIndex, &autoLogon), E_POINTER);
  ASSERT_EQ(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);
  EXPECT_FALSE(autoLogon);
  // Counting re-protected the new Local entries.
  EXPECT_EQ(ReprotectEntries(UsersFilePath(CredentialKind::Local)), 0);

  EXPECT_EQ(String(Tile(0), 1), L"CORP\\first");
  EXPECT_EQ(String(Tile(1), 1), L"second");  // the domain is this computer
  ICredentialProviderCredential* none = reinterpret_cast<ICredentialProviderCredential*>(1);
  EXPECT_EQ(provider_->GetCredentialAt(2, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);

  ASSERT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, 0), S_OK);
  ASSERT_EQ(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(String(Tile(0), 1), L"remote");
}

TEST_F(ProviderModule, TileGetters) {
  Add(CredentialKind::Local, u"CORP", u"alice", u"pw");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ICredentialProviderCredential* tile = Tile(0);
  ASSERT_NE(tile, nullptr);

  ICredentialProviderCredential2* second = nullptr;
  ASSERT_EQ(tile->QueryInterface(IID_ICredentialProviderCredential2, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(tile));
  second->Release();

  EXPECT_EQ(String(tile, 0), L"");
  EXPECT_EQ(String(tile, 2), std::wstring(AsWide(kPromptInsertKey)));  // no key attached
  EXPECT_EQ(String(tile, 3), L"Submit");
  EXPECT_EQ(String(tile, 4), L"<none>");

  CREDENTIAL_PROVIDER_FIELD_STATE state;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive;
  for (DWORD field = 0; field < 4; ++field) {
    ASSERT_EQ(tile->GetFieldState(field, &state, &interactive), S_OK);
    EXPECT_EQ(state, field == 2 ? CPFS_DISPLAY_IN_SELECTED_TILE : CPFS_DISPLAY_IN_BOTH);
    EXPECT_EQ(interactive, CPFIS_NONE);
  }
  DWORD adjacent = 0;
  EXPECT_EQ(tile->GetSubmitButtonValue(3, &adjacent), S_OK);
  EXPECT_EQ(adjacent, 2u);
  EXPECT_EQ(tile->GetSubmitButtonValue(2, &adjacent), E_INVALIDARG);
  EXPECT_EQ(tile->GetSubmitButtonValue(3, nullptr), E_POINTER);

  HBITMAP bitmap = nullptr;
  ASSERT_EQ(tile->GetBitmapValue(0, &bitmap), S_OK);
  BITMAP info = {};
  ASSERT_NE(GetObjectW(bitmap, sizeof(info), &info), 0);
  EXPECT_EQ(info.bmWidth, 256);
  EXPECT_EQ(info.bmHeight, 256);
  DeleteObject(bitmap);

  LPWSTR sid = reinterpret_cast<LPWSTR>(1);
  ICredentialProviderCredential2* withSid = nullptr;
  ASSERT_EQ(tile->QueryInterface(IID_ICredentialProviderCredential2, reinterpret_cast<void**>(&withSid)), S_OK);
  EXPECT_EQ(withSid->GetUserSid(&sid), S_FALSE);  // no such account here
  EXPECT_EQ(sid, nullptr);
  withSid->Release();
  EXPECT_EQ(tile->ReportResult(0, 0, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(ProviderModule, SerializationIsTheAccountPackedForNegotiate) {
  struct Case {
    CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
    KERB_LOGON_SUBMIT_TYPE type;
    std::u16string domain, expectedDomain;
  };
  const Case cases[] = {
      {CPUS_LOGON, KerbInteractiveLogon, u"CORP", u"CORP"},
      {CPUS_UNLOCK_WORKSTATION, KerbWorkstationUnlockLogon, u"CORP", u"CORP"},
      {CPUS_LOGON, KerbInteractiveLogon, u"", ComputerName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scenario));
    DeleteFileW(AsWide(UsersFilePath(CredentialKind::Local)));
    Add(CredentialKind::Local, c.domain, u"alice", u"S3cret pass!");
    ASSERT_EQ(provider_->SetUsageScenario(c.scenario, 0), S_OK);
    Module::Get().ConfirmTouch(0);
    const Serialized s = Serialize(Tile(0));
    EXPECT_EQ(s.result, S_OK);
    EXPECT_EQ(s.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
    EXPECT_EQ(s.serialization.ulAuthenticationPackage, kSeamPackage);
    EXPECT_TRUE(IsEqualGUID(s.serialization.clsidCredentialProvider, kProviderClassId));
    EXPECT_EQ(s.block, ExpectedBlock(c.type, c.expectedDomain, u"alice", u"S3cret pass!"));
  }
}

TEST_F(ProviderModule, FailedLsaLookupLeavesNoBlock) {
  _putenv_s("OSTREL_TEST_NEGOTIATE_PACKAGE", "");  // the real LSA
  Add(CredentialKind::Local, u"CORP", u"alice", u"pw");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  Module::Get().ConfirmTouch(0);
  const Serialized s = Serialize(Tile(0));
  EXPECT_NE(s.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  if (SUCCEEDED(s.result)) GTEST_SKIP() << "this system's LSA knows Negotiate";
  EXPECT_EQ(static_cast<unsigned long>(s.result) & 0x10000000ul, 0x10000000ul) << "an NTSTATUS as HRESULT";
  EXPECT_EQ(s.serialization.rgbSerialization, nullptr);
  EXPECT_EQ(s.serialization.cbSerialization, 0u);
}

TEST_F(ProviderModule, UnreadablePasswordAsksNoLogon) {
  Add(CredentialKind::Remote, u"CORP", u"bob", u"pw");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, 0), S_OK);
  SpoilPassword(CredentialKind::Remote);
  Module::Get().ConfirmTouch(0);
  const Serialized s = Serialize(Tile(0));
  EXPECT_EQ(s.result, S_OK);
  EXPECT_EQ(s.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
  EXPECT_TRUE(s.block.empty());
  EXPECT_EQ(s.status, std::wstring(AsWide(kUnreadablePasswordText)));
  EXPECT_EQ(s.icon, CPSI_ERROR);
}

// Whatever the host does, a tile hands out nothing without a touch confirmed
// for it. The entry's password blob opens nowhere: a tile that tried to
// unprotect it would say so instead of asking for the touch.
TEST_F(ProviderModule, NoTouchNoCredential) {
  struct Case {
    const char* name;
    CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario;
    bool touched;  // a touch of entry 0's key was confirmed first
    // What the host does next; returns the tile it then serializes (null: a
    // tile made afresh).
    ICredentialProviderCredential* (*then)(ProviderModule& test);
  };
  const Case cases[] = {
      {"a fresh tile, logon", CPUS_LOGON, false, nullptr},
      {"a fresh tile, unlock", CPUS_UNLOCK_WORKSTATION, false, nullptr},
      {"a fresh tile, credentials dialog", CPUS_CREDUI, false, nullptr},
      {"a selected tile whose watcher finds no key", CPUS_LOGON, false,
       [](ProviderModule& t) {
         BOOL autoLogon = TRUE;
         EXPECT_EQ(t.Tile(0)->SetSelected(&autoLogon), S_FALSE);
         ICredentialProviderCredential* selected = t.Tile(0);
         EXPECT_EQ(selected->SetSelected(&autoLogon), S_OK);
         EXPECT_FALSE(autoLogon);
         return selected;
       }},
      {"the confirmation of another entry", CPUS_LOGON, false,
       [](ProviderModule&) -> ICredentialProviderCredential* {
         Module::Get().ConfirmTouch(1);
         return nullptr;
       }},
      {"after expiry", CPUS_LOGON, true,
       [](ProviderModule& t) {
         ICredentialProviderCredential* tile = t.Tile(0);
         Module::Get().AdvanceClock(60 * 1000);
         return tile;
       }},
      {"after UnAdvise and a new Advise", CPUS_LOGON, true,
       [](ProviderModule& t) -> ICredentialProviderCredential* {
         t.provider_->UnAdvise();
         t.provider_->Advise(nullptr, 0);
         return nullptr;
       }},
      {"after a scenario change", CPUS_LOGON, true,
       [](ProviderModule& t) -> ICredentialProviderCredential* {
         t.provider_->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0);
         return nullptr;
       }},
      {"a tile made after the users file changed", CPUS_LOGON, true,
       [](ProviderModule& t) -> ICredentialProviderCredential* {
         t.Add(CredentialKind::Local, u"CORP", u"zed", u"pw");
         return nullptr;
       }},
      {"a confirmed tile whose users file changed", CPUS_LOGON, true,
       [](ProviderModule& t) {
         ICredentialProviderCredential* tile = t.Tile(0);
         t.Add(CredentialKind::Local, u"CORP", u"zed", u"pw");
         return tile;
       }},
      {"after another entry's tile was selected", CPUS_CREDUI, true,
       [](ProviderModule& t) -> ICredentialProviderCredential* {
         BOOL autoLogon = FALSE;
         t.Tile(1)->SetSelected(&autoLogon);
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (CredentialKind kind : {CredentialKind::Local, CredentialKind::Remote}) {
      DeleteFileW(AsWide(UsersFilePath(kind)));
      Add(kind, u"CORP", u"alice", u"pw");
      Add(kind, u"CORP", u"bob", u"pw");
      SpoilPassword(kind);
    }
    ASSERT_EQ(provider_->SetUsageScenario(c.scenario, 0), S_OK);
    // The counting re-protects new Local entries, as the host's first
    // enumeration does, before any touch is confirmed against the file.
    ASSERT_EQ(provider_->GetCredentialCount(&count_, &default_, &autoLogon_), S_OK);
    if (c.touched) Module::Get().ConfirmTouch(0);
    ICredentialProviderCredential* tile = c.then != nullptr ? c.then(*this) : nullptr;
    const Serialized s = Serialize(tile != nullptr ? tile : Tile(0));
    EXPECT_EQ(s.result, S_OK);
    EXPECT_EQ(s.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
    EXPECT_TRUE(s.block.empty());
    EXPECT_EQ(s.serialization.cbSerialization, 0u);
    EXPECT_EQ(s.status, std::wstring(AsWide(kPromptInsertKey))) << "the prompt, not the unreadable password";
    EXPECT_EQ(s.icon, CPSI_WARNING);
    for (ICredentialProviderCredential* made : tiles_) made->Release();
    tiles_.clear();
    provider_->UnAdvise();
  }
}

// One touch, one logon: the confirmed tile serializes once; the host's
// deselection and new enumeration on the way do not void it; a deferred
// logon (the sign-in button) within the lifetime still goes through.
TEST_F(ProviderModule, OneTouchLogsOnOnce) {
  Add(CredentialKind::Local, u"CORP", u"alice", u"S3cret pass!");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ASSERT_EQ(provider_->GetCredentialCount(&count_, &default_, &autoLogon_), S_OK);
  ICredentialProviderCredential* old = Tile(0);
  BOOL autoLogon = FALSE;
  ASSERT_EQ(old->SetSelected(&autoLogon), S_FALSE);  // becomes the default
  EXPECT_FALSE(autoLogon);
  Module::Get().ConfirmTouch(0);
  ASSERT_EQ(provider_->GetCredentialCount(&count_, &default_, &autoLogon_), S_OK);
  EXPECT_EQ(default_, 0u);
  EXPECT_TRUE(autoLogon_);
  ICredentialProviderCredential* fresh = Tile(0);
  EXPECT_EQ(old->SetDeselected(), S_OK);  // the host leaves the old tile
  EXPECT_EQ(Serialize(old).response, CPGSR_NO_CREDENTIAL_NOT_FINISHED) << "made before the touch";
  // Windows defers the logon and selects the new tile: "not yet" while the
  // request stands, then, enumerated again, the next tile asks to log on.
  EXPECT_EQ(fresh->SetSelected(&autoLogon), S_FALSE);
  ASSERT_EQ(provider_->GetCredentialCount(&count_, &default_, &autoLogon_), S_OK);
  EXPECT_EQ(default_, 0u);
  EXPECT_FALSE(autoLogon_);
  ICredentialProviderCredential* shown = Tile(0);
  ASSERT_EQ(shown->SetSelected(&autoLogon), S_OK);
  EXPECT_TRUE(autoLogon);
  Module::Get().AdvanceClock(30 * 1000);  // the sign-in button pressed later
  const Serialized first = Serialize(shown);
  EXPECT_EQ(first.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  EXPECT_EQ(first.block, ExpectedBlock(KerbInteractiveLogon, u"CORP", u"alice", u"S3cret pass!"));
  EXPECT_EQ(Serialize(fresh).response, CPGSR_NO_CREDENTIAL_NOT_FINISHED) << "its sibling";
  const Serialized second = Serialize(shown);
  EXPECT_EQ(second.response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
  EXPECT_TRUE(second.block.empty());
  EXPECT_EQ(Serialize(Tile(0)).response, CPGSR_NO_CREDENTIAL_NOT_FINISHED) << "a tile made after the logon";
}

TEST_F(ProviderModule, OutputsAreSetOnEveryPath) {
  Add(CredentialKind::Local, u"CORP", u"alice", u"pw");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  ICredentialProviderCredential* tile = Tile(0);
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_RETURN_CREDENTIAL_FINISHED;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization;
  std::memset(&serialization, 0xAB, sizeof(serialization));
  LPWSTR status = reinterpret_cast<LPWSTR>(1);
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_SUCCESS;
  EXPECT_EQ(tile->GetSerialization(nullptr, &serialization, &status, &icon), E_POINTER);
  EXPECT_EQ(serialization.rgbSerialization, nullptr);
  EXPECT_EQ(serialization.cbSerialization, 0u);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(icon, CPSI_NONE);
  EXPECT_EQ(tile->GetSerialization(&response, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(response, CPGSR_NO_CREDENTIAL_NOT_FINISHED);
}

TEST_F(ProviderModule, TheCredentialsDialogsFlags) {
  Add(CredentialKind::Remote, u"FAR", u"remote", u"remote pass");
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION input = {};
  struct Case {
    const char* name;
    DWORD flags;
    bool setPackage;
    ULONG package;
    DWORD tiles;
  };
  const Case cases[] = {
      {"no flags", 0, false, 0, 1},
      {"package only, Negotiate", 0x10, true, kSeamPackage, 1},
      {"package only, another package", 0x10, true, kSeamPackage + 1, 0},
      {"package only, none named", 0x10, false, 0, 0},
      {"input credential only", 0x20, true, kSeamPackage, 0},
      {"check box and secure desktop", 0x1002, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, c.flags), S_OK);
    if (c.setPackage) {
      input.ulAuthenticationPackage = c.package;
      EXPECT_EQ(provider_->SetSerialization(&input), S_OK);
    }
    DWORD count = 99, defaultIndex = 0;
    BOOL autoLogon = TRUE;
    ASSERT_EQ(provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon), S_OK);
    EXPECT_EQ(count, c.tiles);
    ICredentialProviderCredential* tile = nullptr;
    EXPECT_EQ(provider_->GetCredentialAt(0, &tile), c.tiles > 0 ? S_OK : E_INVALIDARG);
    if (tile != nullptr) tile->Release();
  }
  for (DWORD refused : {0x1u, 0x100u, 0x200u, 0x30u}) {
    EXPECT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, refused), E_INVALIDARG) << refused;
  }

  // A 32-bit caller gets the 32-bit layout.
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_CREDUI, 0x10000000), S_OK);
  Module::Get().ConfirmTouch(0);
  const Serialized s = Serialize(Tile(0));
  EXPECT_EQ(s.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  EXPECT_EQ(s.block, ExpectedBlock32(2, u"FAR", u"remote", u"remote pass"));
}

TEST_F(ProviderModule, UnloadsOnlyWhenNothingIsHeld) {
  Add(CredentialKind::Local, u"CORP", u"alice", u"pw");
  ASSERT_EQ(provider_->SetUsageScenario(CPUS_LOGON, 0), S_OK);
  EXPECT_EQ(Module::Get().CanUnloadNow(), S_FALSE);  // provider and factory held
  ICredentialProviderCredential* tile = Tile(0);
  provider_->Release();
  provider_ = nullptr;
  factory_->Release();
  factory_ = nullptr;
  EXPECT_EQ(Module::Get().CanUnloadNow(), S_FALSE);  // a tile lives
  tile->Release();
  tiles_.clear();
  EXPECT_EQ(Module::Get().CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace ostrel
