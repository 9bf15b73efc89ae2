#include "manager/key_service_install.h"

#include <windows.h>
#include <shlobj.h>

#include "common/diagnostics.h"
#include "key/key_service_config.h"
#include "key/key_service_protocol.h"

namespace ostrel {

namespace {

constexpr DWORD kStateWaitMs = 10000;   // a start or stop of the service
constexpr DWORD kProcessWaitMs = 10000;  // its process ending after the stop

// A service-manager handle closed with its owner.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof(*status),
                              &needed) != 0;
}

// Waits up to `timeoutMs` for `state`.
bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service, &status)) {
      OSTREL_REPORT_FAILURE("QueryServiceStatusEx", GetLastError());
      return false;
    }
    if (status.dwCurrentState == state) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
}

// Stops the service if it runs and waits until its process has ended, so
// that its program file may be replaced or deleted. True when it no longer
// runs.
bool StopAndWait(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(service, &status)) {
    OSTREL_REPORT_FAILURE("QueryServiceStatusEx", GetLastError());
    return false;
  }
  if (status.dwCurrentState == SERVICE_STOPPED) return true;
  HANDLE process = status.dwProcessId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr;
  SERVICE_STATUS ignored{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_NOT_ACTIVE) OSTREL_REPORT_FAILURE("ControlService", error);
  }
  const bool stopped = WaitForState(service, SERVICE_STOPPED, kStateWaitMs);
  if (!stopped) OSTREL_REPORT_EVENT("the key service did not stop in time");
  bool ended = true;
  if (process != nullptr) {
    ended = WaitForSingleObject(process, kProcessWaitMs) == WAIT_OBJECT_0;
    if (!ended) OSTREL_REPORT_EVENT("the key service's process did not end in time");
    CloseHandle(process);
  }
  return stopped && ended;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

ServiceInstallTarget InstalledServiceTarget() {
  ServiceInstallTarget target;
  wchar_t self[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::wstring folder = FolderOf(self);
    if (!folder.empty()) target.sourcePath = folder + L"\\" + keyservice::kServiceFileName;
  }
  PWSTR programFiles = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &programFiles))) {
    target.installedPath = std::wstring(programFiles) + L"\\Ostrel\\" + keyservice::kServiceFileName;
  }
  CoTaskMemFree(programFiles);
  return target;
}

bool InstallKeyService(const ServiceInstallTarget& target) {
  if (target.sourcePath.empty() || target.installedPath.empty()) {
    OSTREL_REPORT_EVENT("no path for the key service");
    return false;
  }
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    OSTREL_REPORT_FAILURE("OpenSCManagerW", GetLastError());
    return false;
  }
  ScHandle existing(OpenServiceW(manager.get(), keyservice::kServiceName, SERVICE_ALL_ACCESS));
  if (existing && !StopAndWait(existing.get())) return false;

  if (!SamePath(target.sourcePath, target.installedPath)) {
    const std::wstring folder = FolderOf(target.installedPath);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      OSTREL_REPORT_FAILURE("CreateDirectoryW", GetLastError());
      return false;
    }
    if (!PlaceServiceProgram(target)) return false;
  }
  // Quoted, so that a path with spaces can never be read as a shorter
  // program followed by arguments.
  const std::wstring command = L"\"" + target.installedPath + L"\"";
  if (existing &&
      !ChangeServiceConfigW(existing.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                            command.c_str(), nullptr, nullptr, nullptr, L"LocalSystem", nullptr,
                            keyservice::kServiceDisplayName)) {
    OSTREL_REPORT_FAILURE("ChangeServiceConfigW", GetLastError());
    return false;
  }
  // LocalSystem (no account named), own process, started with the system.
  ScHandle created(existing ? nullptr
                            : CreateServiceW(manager.get(), keyservice::kServiceName, keyservice::kServiceDisplayName,
                                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                             nullptr, nullptr));
  if (!existing && !created) {
    OSTREL_REPORT_FAILURE("CreateServiceW", GetLastError());
    return false;
  }
  const SC_HANDLE service = existing ? existing.get() : created.get();
  SERVICE_DESCRIPTIONW description;
  wchar_t text[] = L"Lets programs that may not open a security key themselves have it sign Ostrel logons.";
  description.lpDescription = text;
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
  // Its own SID, only the privilege it uses, restarts after a failure. Not
  // fatal: the service writes what is missing at its start as well.
  if (!keyservice::ConfigureKeyService(service)) OSTREL_REPORT_EVENT("the key service's configuration is incomplete");
  if (!StartServiceW(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_ALREADY_RUNNING) {
      OSTREL_REPORT_FAILURE("StartServiceW", error);
      return false;
    }
  }
  if (!WaitForState(service, SERVICE_RUNNING, kStateWaitMs)) {
    OSTREL_REPORT_EVENT("the key service did not start in time");
    return false;
  }
  return true;
}

bool UninstallKeyService(const ServiceInstallTarget& target) {
  bool ok = true;
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    OSTREL_REPORT_FAILURE("OpenSCManagerW", GetLastError());
    return false;
  }
  {
    ScHandle service(OpenServiceW(manager.get(), keyservice::kServiceName, SERVICE_ALL_ACCESS));
    if (service) {
      if (!StopAndWait(service.get())) ok = false;
      if (!DeleteService(service.get())) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE) {
          OSTREL_REPORT_FAILURE("DeleteService", error);
          ok = false;
        }
      }
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
      OSTREL_REPORT_FAILURE("OpenServiceW", GetLastError());
      ok = false;
    }
  }
  if (!target.installedPath.empty() && !SamePath(target.sourcePath, target.installedPath)) {
    if (!DeleteFileW(target.installedPath.c_str())) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        OSTREL_REPORT_FAILURE("DeleteFileW", error);
        ok = false;
      }
    }
    RemoveDirectoryW(FolderOf(target.installedPath).c_str());  // only when empty
  }
  return ok;
}

}  // namespace ostrel
