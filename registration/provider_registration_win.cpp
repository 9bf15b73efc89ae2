// Registration and removal of the provider's registry layout.
#include "registration/provider_registration.h"

#include <cwchar>

#include "common/diagnostics.h"

namespace ostrel {

const CLSID kProviderClassId = {0x69B51358, 0x8181, 0x4214,
                                {0x89, 0xC0, 0x51, 0x04, 0xF4, 0x2A, 0x39, 0xF8}};

namespace {

// A registry key closed when it goes out of scope.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Creates or opens `subKey` under `parent` with full access.
  LSTATUS Create(HKEY parent, const wchar_t* subKey) {
    return RegCreateKeyExW(parent, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                           nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Sets a REG_SZ value of `key`, with its terminating zero unless told not to.
// The registry counts a terminator the caller left out whenever a zero unit
// follows the data in memory, so text stored without one is passed from a
// copy that carries a non-zero unit after it.
void SetText(HKEY key, const wchar_t* name, const wchar_t* text, bool withTerminator = true) {
  wchar_t data[kProviderPathCapacity + 1] = {};
  const size_t length = wcslen(text);
  if (length >= kProviderPathCapacity) return;
  wmemcpy(data, text, length);
  if (!withTerminator) data[length] = L'#';
  const size_t units = length + (withTerminator ? 1 : 0);
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                                        static_cast<DWORD>(units * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) OSTREL_REPORT_FAILURE("RegSetValueExW", status);
}

// Creates `subKey` under `parent` and sets its default value to `text`.
void CreateWithDefault(HKEY parent, const wchar_t* subKey, const wchar_t* text) {
  RegKey key;
  const LSTATUS status = key.Create(parent, subKey);
  if (status != ERROR_SUCCESS) {
    OSTREL_REPORT_FAILURE("RegCreateKeyExW", status);
    return;
  }
  SetText(key.get(), nullptr, text);
}

// The braced, upper-case text of the class identifier.
void ClassIdText(wchar_t (&text)[40]) {
  text[0] = L'\0';
  StringFromGUID2(kProviderClassId, text, 40);
}

}  // namespace

bool InstalledModulePath(wchar_t* path) noexcept {
  wmemset(path, 0, kProviderPathCapacity);
  const UINT length = GetSystemDirectoryW(path, kProviderPathCapacity);
  if (length == 0 || length >= kProviderPathCapacity) {
    OSTREL_REPORT_FAILURE("GetSystemDirectoryW", GetLastError());
    path[0] = L'\0';
    return false;
  }
  if (wcslen(path) + wcslen(kInstalledModuleName) >= kProviderPathCapacity) {
    OSTREL_REPORT_EVENT("installed module path does not fit");
    path[0] = L'\0';
    return false;
  }
  wcscat(path, kInstalledModuleName);
  return true;
}

HRESULT RegisterProviderServer() noexcept {
  wchar_t modulePath[kProviderPathCapacity];
  InstalledModulePath(modulePath);
  wchar_t classId[40];
  ClassIdText(classId);
  wchar_t classKeyPath[kProviderPathCapacity] = {};
  swprintf(classKeyPath, kProviderPathCapacity, L"CLSID\\%ls", classId);

  {
    RegKey classKey;
    const LSTATUS status = classKey.Create(HKEY_CLASSES_ROOT, classKeyPath);
    if (status != ERROR_SUCCESS || classKey.get() == nullptr) {
      OSTREL_REPORT_FAILURE("RegCreateKeyExW", status);
      return E_FAIL;
    }
    SetText(classKey.get(), nullptr, kProviderProgId);
    CreateWithDefault(classKey.get(), L"ProgID", kProviderProgId);
    {
      RegKey server;
      const LSTATUS serverStatus = server.Create(classKey.get(), L"InprocServer32");
      if (serverStatus == ERROR_SUCCESS) {
        SetText(server.get(), nullptr, modulePath);
        // Stored as its nine characters without a terminating zero.
        SetText(server.get(), L"ThreadingModel", L"Apartment", false);
      } else {
        OSTREL_REPORT_FAILURE("RegCreateKeyExW", serverStatus);
      }
    }
    CreateWithDefault(classKey.get(), L"Version", L"1.0");
  }
  {
    RegKey progIdKey;
    const LSTATUS status = progIdKey.Create(HKEY_CLASSES_ROOT, kProviderProgId);
    if (status == ERROR_SUCCESS) {
      CreateWithDefault(progIdKey.get(), L"CLSID", classId);
    } else {
      OSTREL_REPORT_FAILURE("RegCreateKeyExW", status);
    }
  }

  wchar_t providerKeyPath[kProviderPathCapacity] = {};
  swprintf(providerKeyPath, kProviderPathCapacity, L"%ls%ls", kCredentialProvidersKey, classId);
  RegKey providerKey;
  const LSTATUS status = providerKey.Create(HKEY_LOCAL_MACHINE, providerKeyPath);
  if (status != ERROR_SUCCESS || providerKey.get() == nullptr) {
    OSTREL_REPORT_FAILURE("RegCreateKeyExW", status);
    return E_FAIL;
  }
  SetText(providerKey.get(), nullptr, kProviderProgId);
  return S_OK;
}

HRESULT UnregisterProviderServer() noexcept {
  wchar_t classId[40];
  ClassIdText(classId);
  wchar_t classKeyPath[kProviderPathCapacity] = {};
  swprintf(classKeyPath, kProviderPathCapacity, L"CLSID\\%ls", classId);

  wchar_t subKey[kProviderPathCapacity];
  const wchar_t* classSubKeys[] = {L"%ls\\ProgID", L"%ls\\InprocServer32", L"%ls\\Version"};
  for (const wchar_t* format : classSubKeys) {
    wmemset(subKey, 0, kProviderPathCapacity);
    swprintf(subKey, kProviderPathCapacity, format, classKeyPath);
    RegDeleteKeyExW(HKEY_CLASSES_ROOT, subKey, 0, 0);
  }
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, classKeyPath, 0, 0);
  wmemset(subKey, 0, kProviderPathCapacity);
  swprintf(subKey, kProviderPathCapacity, L"%ls\\CLSID", kProviderProgId);
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, subKey, 0, 0);
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, kProviderProgId, 0, 0);
  wchar_t providerKeyPath[kProviderPathCapacity] = {};
  swprintf(providerKeyPath, kProviderPathCapacity, L"%ls%ls", kCredentialProvidersKey, classId);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, providerKeyPath, 0, 0);
  return S_OK;
}

}  // namespace ostrel
