// The manager's entry to the update pass: its own program file against the
// update endpoint compiled in. Built once per endpoint (the update_entry
// library of the manager; test builds add one for an endpoint on loopback),
// so the rest of the update service does not depend on it.
#include <windows.h>
#include <objbase.h>

#include "common/wide.h"
#include "update/update_pass.h"
#include "update/update_pass_win.h"

#ifndef OSTREL_UPDATE_ENDPOINT
#error "OSTREL_UPDATE_ENDPOINT (the update endpoint URL) comes from the build"
#endif

void RunUpdatePass() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  wchar_t modulePath[1000] = {};
  const DWORD length = GetModuleFileNameW(nullptr, modulePath, 1000);
  if (length > 0 && length < 1000) {
    const update::UpdatePassResult result = update::RunUpdatePassOn(AsU16(OSTREL_UPDATE_ENDPOINT), AsU16(modulePath));
    if (result.updated) {
      MessageBoxW(nullptr, L"Ostrel is updated.", L"Ostrel", MB_OK | MB_ICONINFORMATION);
      ExitProcess(0);
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

void __cdecl RunUpdatePassThread(void*) { RunUpdatePass(); }
