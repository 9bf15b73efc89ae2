// The manager's entry to the update pass: its own program file against the
// update endpoint compiled in. Built once per endpoint (the update_entry
// library of the manager; test builds add one for an endpoint on loopback),
// so the rest of the update service does not depend on it.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <cwchar>
#include <string>

#include "common/event_log.h"
#include "common/wide.h"
#include "update/update_pass.h"
#include "update/update_pass_win.h"

#ifndef OSTREL_UPDATE_ENDPOINT
#error "OSTREL_UPDATE_ENDPOINT (the update endpoint URL) comes from the build"
#endif

namespace {

// Why a newer version found at the endpoint was not installed.
std::u16string RefusalReason(const update::UpdatePassResult& result) {
  if (result.trust < 0)
    return u"the new version is not signed by the publisher of the installed program, or its signature is not trusted";
  wchar_t text[160] = {};
  swprintf(text, 160, L"the new version could not be fetched or applied (differential 0x%08X, full package 0x%08X)",
           static_cast<unsigned>(result.differential), static_cast<unsigned>(result.fullPackage));
  return AsU16(text);
}

}  // namespace

void RunUpdatePass(const std::u16string& endpoint) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t modulePath[1000] = {};
  const DWORD length = GetModuleFileNameW(nullptr, modulePath, 1000);
  if (length > 0 && length < 1000) {
    const std::u16string asked = endpoint.empty() ? std::u16string(AsU16(OSTREL_UPDATE_ENDPOINT)) : endpoint;
    const update::UpdatePassResult result = update::RunUpdatePassOn(asked, AsU16(modulePath));
    if (result.updated) ostrel::RaiseEvent(ostrel::EventId::kUpdateInstalled, {AsU16(modulePath), asked});
    if (result.check == 1 && !result.updated) {
      ostrel::RaiseEvent(ostrel::EventId::kUpdateRefused, {AsU16(modulePath), asked, RefusalReason(result)});
    }
    if (result.updated) {
      MessageBoxW(nullptr, L"Ostrel is updated.", L"Ostrel", MB_OK | MB_ICONINFORMATION);
      ExitProcess(0);
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

void __cdecl RunUpdatePassThread(void* endpoint) {
  std::unique_ptr<std::u16string> owned(static_cast<std::u16string*>(endpoint));
  RunUpdatePass(owned ? *owned : std::u16string());
}
