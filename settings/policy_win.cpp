// The machine policy read from HKEY_LOCAL_MACHINE\Software\Policies\Ostrel
// (the 64-bit view, where Group Policy writes it).
#include <windows.h>

#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "settings/policy.h"

namespace ostrel::settings {

namespace {

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Ostrel";
// Longer texts are not endpoints anyone would type; they are refused.
constexpr DWORD kMaxTextBytes = 2048 * sizeof(wchar_t);

class PolicyKey {
 public:
  PolicyKey() {
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0,
                                         KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key_);
    if (status != ERROR_SUCCESS) {
      key_ = nullptr;
      if (status != ERROR_FILE_NOT_FOUND) OSTREL_REPORT_FAILURE("RegOpenKeyExW", status);
    }
  }
  ~PolicyKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  PolicyKey(const PolicyKey&) = delete;
  PolicyKey& operator=(const PolicyKey&) = delete;

  // A REG_SZ or REG_EXPAND_SZ value as stored (not expanded), without the
  // terminating zero; unset when absent, of another type or too long.
  std::optional<std::u16string> Text(const char16_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, AsWide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxTextBytes) {
      OSTREL_REPORT_EVENT("a policy text value has another type or is too long; ignored");
      return std::nullopt;
    }
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key_, AsWide(name), nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &read);
    if (status != ERROR_SUCCESS) {
      OSTREL_REPORT_FAILURE("RegQueryValueExW", status);
      return std::nullopt;
    }
    std::u16string text(AsU16(data.data()), read / sizeof(wchar_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }

  // A REG_DWORD value; unset when absent or of another type.
  std::optional<std::uint32_t> Number(const char16_t* name) const {
    if (key_ == nullptr) return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegQueryValueExW(key_, AsWide(name), nullptr, &type,
                                            reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
      OSTREL_REPORT_EVENT("a policy switch is not a REG_DWORD; ignored");
      return std::nullopt;
    }
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

Policy ReadMachinePolicy() {
  const PolicyKey key;
  PolicyValues values;
  values.updateEndpoint = key.Text(kUpdateEndpointValue);
  values.disableSelfUpdate = key.Number(kDisableSelfUpdateValue);
  return InterpretPolicy(values);
}

}  // namespace ostrel::settings
