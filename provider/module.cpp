// Entry points of the logon component's module. The provider object and its
// registration come with the credential provider; until then the module
// loads, refuses every class and stays unloadable.
#include <windows.h>
#include <objbase.h>

namespace {
HINSTANCE g_moduleInstance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_moduleInstance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID /*classId*/, REFIID /*interfaceId*/, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_OK; }

extern "C" HRESULT __stdcall DllRegisterServer() { return E_FAIL; }

extern "C" HRESULT __stdcall DllUnregisterServer() { return E_FAIL; }
