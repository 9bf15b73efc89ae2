// The ribbon glue: the two COM objects the framework calls back, and the
// creation, loading and teardown of the framework for the main window.
#include "manager/ribbon/ribbon.h"

#include "common/diagnostics.h"

namespace ostrel {
namespace {

// The markup resource that LoadRibbon asks the framework for.
constexpr const wchar_t* kRibbonResourceName = L"APPLICATION_RIBBON";

// Sends `event` to the owner window; the window procedure has finished with
// it when this returns.
void SendRibbonEvent(HWND ownerWindow, RibbonHost* host, RibbonEvent* event) {
  SendMessageW(ownerWindow, RibbonMessage(), reinterpret_cast<WPARAM>(host),
               reinterpret_cast<LPARAM>(event));
}

// An event with the host's fields filled and everything else zero.
RibbonEvent EventFor(RibbonHost* host) {
  RibbonEvent event{};
  event.host = host;
  if (host != nullptr) {
    event.framework = host->framework;
    event.ribbonView = host->ribbonView;
  }
  return event;
}

// Queries `view` for the ribbon interface into host->ribbonView.
HRESULT AdoptRibbonView(RibbonHost* host, IUnknown* view) {
  void* ribbon = nullptr;
  const HRESULT result = view->QueryInterface(IID_IUIRibbon, &ribbon);
  if (SUCCEEDED(result)) {
    host->ribbonView = static_cast<IUIRibbon*>(ribbon);
  } else {
    OSTREL_REPORT_FAILURE("QueryInterface(IUIRibbon)", result);
  }
  return result;
}

}  // namespace

UINT RibbonMessage() {
  static const UINT message = RegisterWindowMessageW(L"{E733E4DA-904C-486b-B5FB-6201773D69DE}");
  return message;
}

bool ReadRibbonHeight(const RibbonEvent& event, UINT32* height) {
  if (!IsRibbonSizeEvent(event) || event.host == nullptr || event.host->ribbonView == nullptr) {
    return false;
  }
  UINT32 value = 0;
  const HRESULT result = event.host->ribbonView->GetHeight(&value);
  if (FAILED(result)) {
    OSTREL_REPORT_FAILURE("IUIRibbon::GetHeight", result);
    return false;
  }
  *height = value;
  return true;
}

// --- MyUIApplication -------------------------------------------------------

MyUIApplication::MyUIApplication(HWND ownerWindow, RibbonHost* host)
    : ownerWindow_(ownerWindow), host_(host) {}

HRESULT STDMETHODCALLTYPE MyUIApplication::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IUIApplication)) {
    AddRef();
    *object = static_cast<IUIApplication*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MyUIApplication::AddRef() { return ++refCount_; }

ULONG STDMETHODCALLTYPE MyUIApplication::Release() {
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE MyUIApplication::OnViewChanged(UINT32 viewId, UI_VIEWTYPE typeId,
                                                         IUnknown* view, UI_VIEWVERB verb,
                                                         INT32 reasonCode) {
  HRESULT result = E_NOTIMPL;
  if (typeId == UI_VIEWTYPE_RIBBON && host_ != nullptr) {
    switch (verb) {
      case UI_VIEWVERB_CREATE:
        if (host_->ribbonView == nullptr && view != nullptr) {
          result = AdoptRibbonView(host_, view);
        }
        break;
      case UI_VIEWVERB_DESTROY:
        // The framework is tearing the view down; UnloadRibbon has already
        // released our reference when it started that.
        result = S_OK;
        host_->ribbonView = nullptr;
        break;
      case UI_VIEWVERB_SIZE:
        if (host_->ribbonView == nullptr && view != nullptr) {
          result = AdoptRibbonView(host_, view);
        }
        if (host_->ribbonView != nullptr) {
          UINT32 height = 0;
          result = host_->ribbonView->GetHeight(&height);
        }
        break;
      default:  // UI_VIEWVERB_ERROR
        break;
    }
  }

  RibbonEvent event = EventFor(host_);
  event.id = viewId;
  event.reasonCode = reasonCode;
  event.viewType = static_cast<UINT32>(typeId);
  event.viewVerb = static_cast<UINT32>(verb);
  event.view = view;
  SendRibbonEvent(ownerWindow_, host_, &event);
  return result;
}

HRESULT STDMETHODCALLTYPE MyUIApplication::OnCreateUICommand(UINT32 commandId,
                                                             UI_COMMANDTYPE typeId,
                                                             IUICommandHandler** handler) {
  if (handler == nullptr) return E_POINTER;
  *handler = new MyUICommandHandler(host_, this, commandId, typeId);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MyUIApplication::OnDestroyUICommand(UINT32, UI_COMMANDTYPE,
                                                              IUICommandHandler*) {
  return S_OK;
}

// --- MyUICommandHandler ----------------------------------------------------

MyUICommandHandler::MyUICommandHandler(RibbonHost* host, MyUIApplication* application,
                                       UINT32 commandId, UI_COMMANDTYPE commandType)
    : host_(host), application_(application), commandId_(commandId), commandType_(commandType) {}

HRESULT STDMETHODCALLTYPE MyUICommandHandler::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IUICommandHandler)) {
    AddRef();
    *object = static_cast<IUICommandHandler*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MyUICommandHandler::AddRef() { return ++refCount_; }

ULONG STDMETHODCALLTYPE MyUICommandHandler::Release() {
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE MyUICommandHandler::Execute(UINT32 commandId, UI_EXECUTIONVERB verb,
                                                      const PROPERTYKEY* key,
                                                      const PROPVARIANT* currentValue,
                                                      IUISimplePropertySet* executionProperties) {
  RibbonEvent event = EventFor(host_);
  event.id = commandId;
  event.commandType = static_cast<UINT32>(commandType_);
  event.executionVerb = static_cast<UINT32>(verb);
  event.key = key;
  event.currentValue = currentValue;
  event.executionProperties = executionProperties;
  SendRibbonEvent(application_->ownerWindow(), host_, &event);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MyUICommandHandler::UpdateProperty(UINT32 commandId,
                                                             const PROPERTYKEY& key,
                                                             const PROPVARIANT* currentValue,
                                                             PROPVARIANT* newValue) {
  RibbonEvent event = EventFor(host_);
  event.id = commandId;
  event.commandType = static_cast<UINT32>(commandType_);
  event.key = &key;
  event.currentValue = currentValue;
  event.newValue = newValue;
  event.isUpdateProperty = 1;
  SendRibbonEvent(application_->ownerWindow(), host_, &event);
  return S_OK;
}

// --- Lifecycle -------------------------------------------------------------

bool CreateRibbon(RibbonHost* host) {
  if (host == nullptr) return false;
  host->application = new MyUIApplication(host->ownerWindow, host);

  void* framework = nullptr;
  host->lastResult = CoCreateInstance(CLSID_UIRibbonFramework, nullptr, CLSCTX_ALL,
                                      IID_IUIFramework, &framework);
  if (FAILED(host->lastResult)) {
    OSTREL_REPORT_FAILURE("CoCreateInstance(UIRibbonFramework)", host->lastResult);
  } else {
    host->framework = static_cast<IUIFramework*>(framework);
    host->lastResult = host->framework->Initialize(host->ownerWindow, host->application);
    if (SUCCEEDED(host->lastResult)) return true;
    OSTREL_REPORT_FAILURE("IUIFramework::Initialize", host->lastResult);
  }
  DestroyRibbon(host);
  return false;
}

bool LoadRibbon(RibbonHost* host) {
  if (host == nullptr || host->framework == nullptr) return false;
  UnloadRibbon(host);
  host->lastResult = host->framework->LoadUI(GetModuleHandleW(nullptr), kRibbonResourceName);
  if (FAILED(host->lastResult)) {
    OSTREL_REPORT_FAILURE("IUIFramework::LoadUI", host->lastResult);
    return false;
  }
  host->uiLoaded = true;
  return true;
}

void UnloadRibbon(RibbonHost* host) {
  if (host == nullptr || host->framework == nullptr) return;
  if (host->ribbonView != nullptr) {
    IUIRibbon* view = host->ribbonView;
    host->ribbonView = nullptr;
    view->Release();
  }
  if (host->uiLoaded) {
    const HRESULT result = host->framework->Destroy();
    if (FAILED(result)) OSTREL_REPORT_FAILURE("IUIFramework::Destroy", result);
  }
  host->uiLoaded = false;
}

void DestroyRibbon(RibbonHost* host) {
  if (host == nullptr) return;
  if (host->ribbonView != nullptr) {
    IUIRibbon* view = host->ribbonView;
    host->ribbonView = nullptr;
    view->Release();
  }
  UnloadRibbon(host);
  if (host->framework != nullptr) {
    IUIFramework* framework = host->framework;
    host->framework = nullptr;
    framework->Release();
  }
  if (host->application != nullptr) {
    MyUIApplication* application = host->application;
    host->application = nullptr;
    application->Release();
  }
}

}  // namespace ostrel
