// The glue between the Windows Ribbon framework and the manager's main
// window.
//
// The framework calls back two COM objects of ours: MyUIApplication (view
// changes, command creation) and MyUICommandHandler (one per command: button
// presses, property requests). Each callback fills a RibbonEvent on its stack
// and sends it to the main window with the registered message RibbonMessage()
// (wParam: the RibbonHost, lParam: the RibbonEvent), so the window procedure
// has finished with it when the callback returns. The glue decides nothing
// itself; IsRibbonSizeEvent and IsRibbonButtonPress below are how the window
// procedure reads the events.
//
// Use from the main window (all on the UI thread, COM initialised as STA):
//     static RibbonHost host;              // one per main window, never freed
//     host.ownerWindow = window;
//     if (CreateRibbon(&host)) LoadRibbon(&host);
//     ... in the window procedure:
//     const UINT ribbonMessage = RibbonMessage();
//     if (ribbonMessage != 0 && message == ribbonMessage) {
//       const auto& event = *reinterpret_cast<const RibbonEvent*>(lParam);
//       UINT32 height = 0;
//       if (ReadRibbonHeight(event, &height)) { ribbonHeight = height; relayout; }
//       else if (IsRibbonButtonPress(event)) dispatch(event.id);
//       return 0;
//     }
// When CreateRibbon or LoadRibbon fails (always so where the framework or the
// compiled markup "APPLICATION_RIBBON" is missing), the host holds no
// framework or no loaded UI and the window shows its own command surface.
#pragma once

#include "manager/ribbon/ribbon_interfaces.h"

namespace ostrel {

class MyUIApplication;

// Ties the framework to one main window. Fields are read by the window
// procedure; only the glue writes them.
struct RibbonHost {
  HWND ownerWindow = nullptr;
  HRESULT lastResult = S_OK;  // last framework creation, initialisation or LoadUI
  MyUIApplication* application = nullptr;
  IUIFramework* framework = nullptr;  // null when it could not be created
  IUIRibbon* ribbonView = nullptr;    // set once the framework reports the view
  bool uiLoaded = false;              // true after a successful LoadUI
};

// One callback of the framework, as sent to the window. Zero-filled, then
// filled for the kind of callback; pointers are valid only during the send.
struct RibbonEvent {
  RibbonHost* host;
  IUIFramework* framework;
  IUIRibbon* ribbonView;
  UINT32 id;          // view id, or command id
  INT32 reasonCode;   // view changes only
  UINT32 commandType;  // UI_COMMANDTYPE of the handler; 0 for view changes
  UINT32 viewType;     // UI_VIEWTYPE; view changes only
  UINT32 viewVerb;     // UI_VIEWVERB; view changes only
  UINT32 executionVerb;  // UI_EXECUTIONVERB; Execute only
  const PROPERTYKEY* key;
  const PROPVARIANT* currentValue;
  PROPVARIANT* newValue;  // UpdateProperty only
  IUISimplePropertySet* executionProperties;  // Execute only
  IUnknown* view;                             // view changes only
  UINT32 isUpdateProperty;                    // 1 for UpdateProperty
};

// The registered window message that carries RibbonEvents. Registers
// "{E733E4DA-904C-486b-B5FB-6201773D69DE}" on first use; returns 0 only if
// registration failed.
UINT RibbonMessage();

// A view event reporting a new ribbon size (ribbon view, SIZE).
inline bool IsRibbonSizeEvent(const RibbonEvent& event) {
  return event.viewType == UI_VIEWTYPE_RIBBON && event.viewVerb == UI_VIEWVERB_SIZE;
}

// A pressed button: executed (not previewed) action command without a key.
// Identified by event.id; every other event is for the window to ignore.
inline bool IsRibbonButtonPress(const RibbonEvent& event) {
  return event.executionVerb == UI_EXECUTIONVERB_EXECUTE &&
         event.commandType == UI_COMMANDTYPE_ACTION && event.key == nullptr;
}

// For a size event whose host holds the ribbon view: stores the view's
// height in *height and returns true. False for any other event or when the
// view does not answer.
bool ReadRibbonHeight(const RibbonEvent& event, UINT32* height);

// The application object handed to the framework. Created with count 1;
// deletes itself when Release brings the count to 0. Not thread-safe: the
// framework calls it on the UI thread only.
class MyUIApplication final : public IUIApplication {
 public:
  MyUIApplication(HWND ownerWindow, RibbonHost* host);
  MyUIApplication(const MyUIApplication&) = delete;
  MyUIApplication& operator=(const MyUIApplication&) = delete;

  HWND ownerWindow() const { return ownerWindow_; }
  RibbonHost* host() const { return host_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Keeps host.ribbonView up to date (CREATE, SIZE: queried from `view`;
  // DESTROY: forgotten), then sends one event. Returns E_NOTIMPL for other
  // view types, else the result of the query or GetHeight.
  HRESULT STDMETHODCALLTYPE OnViewChanged(UINT32 viewId, UI_VIEWTYPE typeId, IUnknown* view,
                                          UI_VIEWVERB verb, INT32 reasonCode) override;
  // Creates a MyUICommandHandler for the command (count 1, owned by the
  // caller). E_POINTER when `handler` is null.
  HRESULT STDMETHODCALLTYPE OnCreateUICommand(UINT32 commandId, UI_COMMANDTYPE typeId,
                                              IUICommandHandler** handler) override;
  HRESULT STDMETHODCALLTYPE OnDestroyUICommand(UINT32 commandId, UI_COMMANDTYPE typeId,
                                               IUICommandHandler* handler) override;

 private:
  ~MyUIApplication() = default;

  HWND ownerWindow_;
  ULONG refCount_ = 1;
  RibbonHost* host_;  // not counted
};

// One per command the framework announces. Forwards every callback to the
// window as an event and returns S_OK; never writes a property value.
class MyUICommandHandler final : public IUICommandHandler {
 public:
  MyUICommandHandler(RibbonHost* host, MyUIApplication* application, UINT32 commandId,
                     UI_COMMANDTYPE commandType);
  MyUICommandHandler(const MyUICommandHandler&) = delete;
  MyUICommandHandler& operator=(const MyUICommandHandler&) = delete;

  UINT32 commandId() const { return commandId_; }
  UI_COMMANDTYPE commandType() const { return commandType_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Execute(UINT32 commandId, UI_EXECUTIONVERB verb,
                                    const PROPERTYKEY* key, const PROPVARIANT* currentValue,
                                    IUISimplePropertySet* executionProperties) override;
  HRESULT STDMETHODCALLTYPE UpdateProperty(UINT32 commandId, const PROPERTYKEY& key,
                                           const PROPVARIANT* currentValue,
                                           PROPVARIANT* newValue) override;

 private:
  ~MyUICommandHandler() = default;

  RibbonHost* host_;
  MyUIApplication* application_;  // not counted
  UINT32 commandId_;
  UI_COMMANDTYPE commandType_;
  ULONG refCount_ = 1;
};

// Creates the application object and the framework and initialises the
// framework for host->ownerWindow (which must be set, everything else
// empty). True on success; on failure the host is left with no framework and
// no application, and host->lastResult says why.
bool CreateRibbon(RibbonHost* host);

// Loads the markup "APPLICATION_RIBBON" from the program's resources
// (after unloading whatever was loaded). Needs host->framework. True on
// success (host->uiLoaded set); on failure host->lastResult holds the error.
bool LoadRibbon(RibbonHost* host);

// Releases the ribbon view and, when a UI is loaded, destroys it. Does
// nothing without a framework.
void UnloadRibbon(RibbonHost* host);

// Releases everything the host holds: view, loaded UI, framework and
// application. The host can then be given to CreateRibbon again.
void DestroyRibbon(RibbonHost* host);

}  // namespace ostrel
