#include "provider/hostsim/service_rig.h"

#include <windows.h>

#include <cstdio>

#include "common/wide.h"
#include "key/key_service_protocol.h"

namespace hostsim {

namespace {

bool WaitState(SC_HANDLE service, DWORD state) {
  for (int i = 0; i < 200; ++i) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
    Sleep(50);
  }
  return false;
}

void Remove() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  SC_HANDLE service = OpenServiceW(manager, keyservice::kServiceName, SERVICE_ALL_ACCESS);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    WaitState(service, SERVICE_STOPPED);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace

ServiceRig::~ServiceRig() {
  ShowKey(u"");
  if (installed_) Remove();
}

bool ServiceRig::Start(const std::wstring& exe) {
  Remove();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    std::printf("service: no service control manager (%lu)\n", GetLastError());
    return false;
  }
  const std::wstring command = L"\"" + exe + L"\"";
  SC_HANDLE service = CreateServiceW(manager, keyservice::kServiceName, keyservice::kServiceDisplayName,
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  bool running = false;
  if (service == nullptr) {
    std::printf("service: CreateService failed (%lu)\n", GetLastError());
  } else {
    installed_ = true;
    running = StartServiceW(service, 0, nullptr) && WaitState(service, SERVICE_RUNNING);
    if (!running) std::printf("service: did not start (%lu)\n", GetLastError());
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  std::printf("service: %s\n", running ? "running" : "NOT RUNNING");
  std::fflush(stdout);
  return running;
}

bool ServiceRig::Stop() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, keyservice::kServiceName, SERVICE_ALL_ACCESS);
  bool stopped = false;
  if (service != nullptr) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    stopped = WaitState(service, SERVICE_STOPPED);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  std::printf("service: %s\n", stopped ? "stopped" : "NOT STOPPED");
  std::fflush(stdout);
  return stopped;
}

void ServiceRig::ShowKey(const std::u16string& path) {
  if (path.empty()) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\Test", L"OSTREL_TEST_LISTED_KEY");
    return;
  }
  const std::wstring value(AsWide(path));
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\Test", L"OSTREL_TEST_LISTED_KEY", REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace hostsim
