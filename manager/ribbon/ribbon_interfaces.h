// Our declarations of the Windows Ribbon framework's COM interfaces, for the
// parts the manager uses. The toolchain ships no header for the framework,
// so the interfaces, enumerations and identifiers are declared here by hand:
// methods in vtable order, __stdcall (STDMETHODCALLTYPE), 32-bit enums.
// References (`const PROPERTYKEY&`, `REFIID`) travel as pointers, as COM
// expects.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <propidl.h>
#include <unknwn.h>

namespace ostrel {

enum UI_VIEWTYPE : int {
  UI_VIEWTYPE_RIBBON = 1,
};

enum UI_VIEWVERB : int {
  UI_VIEWVERB_CREATE = 0,
  UI_VIEWVERB_DESTROY = 1,
  UI_VIEWVERB_SIZE = 2,
  UI_VIEWVERB_ERROR = 3,
};

enum UI_COMMANDTYPE : int {
  UI_COMMANDTYPE_UNKNOWN = 0,
  UI_COMMANDTYPE_GROUP = 1,
  UI_COMMANDTYPE_ACTION = 2,
  UI_COMMANDTYPE_ANCHOR = 3,
  UI_COMMANDTYPE_CONTEXT = 4,
  UI_COMMANDTYPE_COLLECTION = 5,
  UI_COMMANDTYPE_COMMANDCOLLECTION = 6,
  UI_COMMANDTYPE_DECIMAL = 7,
  UI_COMMANDTYPE_BOOLEAN = 8,
  UI_COMMANDTYPE_FONT = 9,
  UI_COMMANDTYPE_RECENTITEMS = 10,
  UI_COMMANDTYPE_COLORANCHOR = 11,
  UI_COMMANDTYPE_COLORCOLLECTION = 12,
};

enum UI_EXECUTIONVERB : int {
  UI_EXECUTIONVERB_EXECUTE = 0,
  UI_EXECUTIONVERB_PREVIEW = 1,
  UI_EXECUTIONVERB_CANCELPREVIEW = 2,
};

enum UI_INVALIDATIONS : int {
  UI_INVALIDATIONS_STATE = 1,
  UI_INVALIDATIONS_VALUE = 2,
  UI_INVALIDATIONS_PROPERTY = 4,
  UI_INVALIDATIONS_ALLPROPERTIES = 8,
};

// {926749FA-2615-4987-8845-C33E65F2B957}
inline constexpr CLSID CLSID_UIRibbonFramework = {
    0x926749fa, 0x2615, 0x4987, {0x88, 0x45, 0xc3, 0x3e, 0x65, 0xf2, 0xb9, 0x57}};
// {F4F0385D-6872-43A8-AD09-4C339CB3F5C5}
inline constexpr IID IID_IUIFramework = {
    0xf4f0385d, 0x6872, 0x43a8, {0xad, 0x09, 0x4c, 0x33, 0x9c, 0xb3, 0xf5, 0xc5}};
// {D428903C-729A-491D-910D-682A08FF2522}
inline constexpr IID IID_IUIApplication = {
    0xd428903c, 0x729a, 0x491d, {0x91, 0x0d, 0x68, 0x2a, 0x08, 0xff, 0x25, 0x22}};
// {75AE0A2D-DC03-4C9F-8883-069660D0BEB6}
inline constexpr IID IID_IUICommandHandler = {
    0x75ae0a2d, 0xdc03, 0x4c9f, {0x88, 0x83, 0x06, 0x96, 0x60, 0xd0, 0xbe, 0xb6}};
// {803982AB-370A-4F7E-A9E7-8784036A6E26}
inline constexpr IID IID_IUIRibbon = {
    0x803982ab, 0x370a, 0x4f7e, {0xa9, 0xe7, 0x87, 0x84, 0x03, 0x6a, 0x6e, 0x26}};
// {C205BB48-5B1C-4219-A106-15BD0A5F24E2}
inline constexpr IID IID_IUISimplePropertySet = {
    0xc205bb48, 0x5b1c, 0x4219, {0xa1, 0x06, 0x15, 0xbd, 0x0a, 0x5f, 0x24, 0xe2}};

struct IUISimplePropertySet : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
};

struct IUIRibbon : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetHeight(UINT32* cy) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadSettingsFromStream(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveSettingsToStream(IStream* stream) = 0;
};

struct IUICommandHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Execute(UINT32 commandId, UI_EXECUTIONVERB verb,
                                            const PROPERTYKEY* key,
                                            const PROPVARIANT* currentValue,
                                            IUISimplePropertySet* executionProperties) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateProperty(UINT32 commandId, const PROPERTYKEY& key,
                                                   const PROPVARIANT* currentValue,
                                                   PROPVARIANT* newValue) = 0;
};

struct IUIApplication : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnViewChanged(UINT32 viewId, UI_VIEWTYPE typeId,
                                                  IUnknown* view, UI_VIEWVERB verb,
                                                  INT32 reasonCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnCreateUICommand(UINT32 commandId, UI_COMMANDTYPE typeId,
                                                      IUICommandHandler** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDestroyUICommand(UINT32 commandId, UI_COMMANDTYPE typeId,
                                                       IUICommandHandler* handler) = 0;
};

struct IUIFramework : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HWND frameWindow, IUIApplication* application) = 0;
  virtual HRESULT STDMETHODCALLTYPE Destroy() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadUI(HINSTANCE instance, LPCWSTR resourceName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetView(UINT32 viewId, REFIID riid, void** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUICommandProperty(UINT32 commandId, const PROPERTYKEY& key,
                                                         PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUICommandProperty(UINT32 commandId, const PROPERTYKEY& key,
                                                         const PROPVARIANT& value) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateUICommand(UINT32 commandId, UI_INVALIDATIONS flags,
                                                        const PROPERTYKEY* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushPendingInvalidations() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetModes(INT32 modes) = 0;
};

}  // namespace ostrel
