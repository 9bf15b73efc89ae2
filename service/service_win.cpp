// ostrelsvc.exe: the key service's shell for the service control manager.
// ServiceMain writes the service's own configuration (key_service_config.h:
// the package cannot), creates the pipe before it reports running (so that
// no other process can take the name first), serves until a stop or
// shutdown, and reports each step; the control handler only asks the
// server to stop. When another process holds the pipe's name already, the
// service says so (diagnostics and an event), reports running all the same
// and tries again every few seconds until it gets the name or is stopped;
// clients meanwhile see that the name is not served by the service.
#include <windows.h>

#include <string>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "key/device_path.h"
#include "key/key_service_config.h"
#include "service/hid_key_access.h"
#include "service/pipe_server_win.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
keyservice::PipeServer* g_server = nullptr;  // set while ServiceMain serves
SRWLOCK g_serverLock = SRWLOCK_INIT;

constexpr DWORD kNameRetryMs = 3000;  // another try at a pipe name held by another process

// The service's configuration as key_service_config.h has it, written only
// where it differs (a change takes effect at the next start).
void ConfigureSelf() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    OSTREL_REPORT_FAILURE("OpenSCManagerW", GetLastError());
    return;
  }
  SC_HANDLE service =
      OpenServiceW(manager, keyservice::kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START);
  if (service == nullptr) {
    OSTREL_REPORT_FAILURE("OpenServiceW", GetLastError());
  } else {
    std::string difference;
    if (!keyservice::KeyServiceConfigured(service, &difference)) {
      OSTREL_REPORT_EVENT(("configuring the service: " + difference).c_str());
      keyservice::ConfigureKeyService(service);
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

// The service-specific exit code of a service that stopped listening for
// callers without being asked to stop.
constexpr DWORD kListeningEnded = 1;

// `exitCode` ERROR_SERVICE_SPECIFIC_ERROR carries `specificCode`.
void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHintMs = 0, DWORD specificCode = 0) {
  SERVICE_STATUS status;
  ZeroMemory(&status, sizeof(status));
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? specificCode : 0;
  status.dwWaitHint = waitHintMs;
  static DWORD checkPoint = 0;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++checkPoint;
  if (!SetServiceStatus(g_status, &status)) OSTREL_REPORT_FAILURE("SetServiceStatus", GetLastError());
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, NO_ERROR, 2000);
      AcquireSRWLockShared(&g_serverLock);
      if (g_server != nullptr) g_server->Stop();
      ReleaseSRWLockShared(&g_serverLock);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(keyservice::kServiceName, &Control, nullptr);
  if (g_status == nullptr) {
    OSTREL_REPORT_FAILURE("RegisterServiceCtrlHandlerExW", GetLastError());
    return;
  }
  Report(SERVICE_START_PENDING, NO_ERROR, 3000);
  ConfigureSelf();
  keyservice::HidKeyAccess keys;
  bool asked = true;
  {
    keyservice::PipeServer server(keys, &IsSystemDevicePath);
    DWORD error = NO_ERROR;
    bool created = server.Create(&error);
    AcquireSRWLockExclusive(&g_serverLock);
    g_server = &server;
    ReleaseSRWLockExclusive(&g_serverLock);
    Report(SERVICE_RUNNING);
    if (!created) {
      OSTREL_REPORT_EVENT("the key service's pipe name is held by another process; trying again");
      const std::string number = std::to_string(error);
      ostrel::RaiseEvent(ostrel::EventId::kServiceRefused,
                         {u"the pipe name is held by another process (error " +
                          std::u16string(number.begin(), number.end()) + u")"});
    }
    while (!created && !server.WaitForStop(kNameRetryMs)) created = server.Create();
    if (created) server.Run();
    asked = server.StopRequested();
    AcquireSRWLockExclusive(&g_serverLock);
    g_server = nullptr;
    ReleaseSRWLockExclusive(&g_serverLock);
  }
  if (!asked) {
    // Nobody listens on the pipe any more. Stopping with an error (not
    // NO_ERROR) lets the service's failure actions, which also apply to
    // such stops (ConfigureKeyService), start it again.
    OSTREL_REPORT_EVENT("the key service can no longer listen for callers; it stops with an error to be restarted");
    ostrel::RaiseEvent(ostrel::EventId::kServiceRefused,
                       {u"the key service can no longer listen for callers and stops to be restarted"});
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, kListeningEnded);
    return;
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  static wchar_t name[] = L"OstrelKeyService";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD error = GetLastError();
    OSTREL_REPORT_FAILURE("StartServiceCtrlDispatcherW", error);
    return static_cast<int>(error);
  }
  return 0;
}
