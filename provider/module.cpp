// Entry points of the logon component's module: the instance handle, the
// class factory MyCF, and the four exports.
#include <windows.h>
#include <objbase.h>

#include "provider/class_factory.h"
#include "provider/credential_provider_interfaces.h"
#include "provider/module_use.h"
#include "provider/provider.h"
#include "registration/provider_registration.h"

namespace ostrel {

namespace {

HINSTANCE g_moduleInstance = nullptr;

// MyCF: static, never destroyed; its counter starts at 1.
class MyCF final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    if (IsEqualIID(riid, IID_ICredentialProvider)) {
      MyCP::Instance().AddRef();
      *object = static_cast<ICredentialProvider*>(&MyCP::Instance());
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Drop(); }

  // The outer object is ignored: the answer is the factory's own QueryInterface.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* /*outer*/, REFIID riid, void** object) override {
    return QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL /*lock*/) override { return S_OK; }

  const RefCount& References() const { return refs_; }

 private:
  RefCount refs_{1};
};

MyCF& Factory() {
  static MyCF factory;
  return factory;
}

}  // namespace

IClassFactory* ReferencedFactory() noexcept {
  Factory().AddRef();
  return &Factory();
}

const RefCount& FactoryReferences() noexcept { return Factory().References(); }

HINSTANCE ModuleInstance() noexcept { return g_moduleInstance; }

}  // namespace ostrel

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    ostrel::g_moduleInstance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, ostrel::kProviderClassId)) return E_FAIL;
  if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_IClassFactory)) {
    *object = ostrel::ReferencedFactory();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The module stays while a tile, a watcher or a scan thread exists, or while a
// reference to the factory or the provider is held beyond their own.
extern "C" HRESULT __stdcall DllCanUnloadNow() {
  const ostrel::ModuleUse& use = ostrel::CurrentModuleUse();
  const bool inUse = use.tiles.load() != 0 || use.watchers.load() != 0 || use.scanners.load() != 0 ||
                     ostrel::FactoryReferences().Current() > 1 ||
                     ostrel::MyCP::Instance().References().Current() > 1;
  return inUse ? S_FALSE : S_OK;
}

extern "C" HRESULT __stdcall DllRegisterServer() { return ostrel::RegisterProviderServer(); }

extern "C" HRESULT __stdcall DllUnregisterServer() {
  ostrel::UnregisterProviderServer();
  return S_OK;
}
