#include "key/key_service_config.h"

#include <cstring>
#include <vector>

#include "common/diagnostics.h"

namespace keyservice {

namespace {

constexpr size_t kDelays = sizeof(kServiceRestartDelaysMs) / sizeof(kServiceRestartDelaysMs[0]);

// QueryServiceConfig2W's answer for `level`, in a buffer of the size it
// asks for. Empty when it cannot be read.
std::vector<BYTE> QueryConfig(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  if (needed == 0 || needed > 64 * 1024) return {};
  std::vector<BYTE> buffer(needed);
  if (!QueryServiceConfig2W(service, level, buffer.data(), needed, &needed)) return {};
  return buffer;
}

// The privilege names of a NUL-separated list (ended by an empty name).
std::vector<std::wstring> Names(const wchar_t* list) {
  std::vector<std::wstring> names;
  while (list != nullptr && *list != L'\0') {
    names.emplace_back(list);
    list += names.back().size() + 1;
  }
  return names;
}

}  // namespace

bool ConfigureKeyService(SC_HANDLE service) {
  bool ok = true;
  SERVICE_SID_INFO sid;
  sid.dwServiceSidType = kServiceSidType;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) {
    OSTREL_REPORT_FAILURE("ChangeServiceConfig2W(SERVICE_SID_INFO)", GetLastError());
    ok = false;
  }
  wchar_t privileges[sizeof(kServicePrivileges) / sizeof(wchar_t)];
  std::memcpy(privileges, kServicePrivileges, sizeof(kServicePrivileges));
  SERVICE_REQUIRED_PRIVILEGES_INFOW required;
  required.pmszRequiredPrivileges = privileges;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required)) {
    OSTREL_REPORT_FAILURE("ChangeServiceConfig2W(REQUIRED_PRIVILEGES_INFO)", GetLastError());
    ok = false;
  }
  SC_ACTION actions[kDelays];
  for (size_t i = 0; i < kDelays; ++i) {
    actions[i].Type = SC_ACTION_RESTART;
    actions[i].Delay = kServiceRestartDelaysMs[i];
  }
  SERVICE_FAILURE_ACTIONSW failure;
  ZeroMemory(&failure, sizeof(failure));
  failure.dwResetPeriod = kServiceFailureResetSeconds;
  failure.cActions = static_cast<DWORD>(kDelays);
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    OSTREL_REPORT_FAILURE("ChangeServiceConfig2W(FAILURE_ACTIONS)", GetLastError());
    ok = false;
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag;
  flag.fFailureActionsOnNonCrashFailures = TRUE;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    OSTREL_REPORT_FAILURE("ChangeServiceConfig2W(FAILURE_ACTIONS_FLAG)", GetLastError());
    ok = false;
  }
  return ok;
}

bool KeyServiceConfigured(SC_HANDLE service, std::string* difference) {
  std::string ignored;
  if (difference == nullptr) difference = &ignored;
  std::vector<BYTE> buffer = QueryConfig(service, SERVICE_CONFIG_SERVICE_SID_INFO);
  if (buffer.size() < sizeof(SERVICE_SID_INFO) ||
      reinterpret_cast<const SERVICE_SID_INFO*>(buffer.data())->dwServiceSidType != kServiceSidType) {
    *difference = buffer.empty() ? "service SID type unreadable" : "service SID type";
    return false;
  }
  buffer = QueryConfig(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO);
  if (buffer.size() < sizeof(SERVICE_REQUIRED_PRIVILEGES_INFOW) ||
      Names(reinterpret_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOW*>(buffer.data())->pmszRequiredPrivileges) !=
          Names(kServicePrivileges)) {
    *difference = buffer.empty() ? "required privileges unreadable" : "required privileges";
    return false;
  }
  buffer = QueryConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS);
  const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  bool same = buffer.size() >= sizeof(SERVICE_FAILURE_ACTIONSW) && failure->cActions == kDelays &&
              failure->lpsaActions != nullptr && failure->dwResetPeriod == kServiceFailureResetSeconds;
  for (size_t i = 0; same && i < kDelays; ++i)
    same = failure->lpsaActions[i].Type == SC_ACTION_RESTART && failure->lpsaActions[i].Delay == kServiceRestartDelaysMs[i];
  if (!same) {
    *difference = buffer.empty() ? "failure actions unreadable" : "failure actions";
    return false;
  }
  buffer = QueryConfig(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
  if (buffer.size() < sizeof(SERVICE_FAILURE_ACTIONS_FLAG) ||
      !reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())->fFailureActionsOnNonCrashFailures) {
    *difference = buffer.empty() ? "failure actions flag unreadable" : "failure actions flag";
    return false;
  }
  return true;
}

}  // namespace keyservice
