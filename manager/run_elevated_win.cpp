#include "manager/run_elevated_win.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "common/diagnostics.h"

namespace ostrel {

namespace {
constexpr DWORD kPathUnits = 10000;
}

bool RunElevated(const wchar_t* parameters) {
  std::vector<wchar_t> path(kPathUnits, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), kPathUnits);
  if (length == 0 || length >= kPathUnits) {
    OSTREL_REPORT_FAILURE("GetModuleFileNameW", GetLastError());
    return false;
  }
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = path.data();
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    OSTREL_REPORT_FAILURE("ShellExecuteExW", GetLastError());
    return false;
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return true;
}

int GetElevationType() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD returned = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &returned);
  CloseHandle(token);
  return ok ? static_cast<int>(type) : -1;
}

}  // namespace ostrel
