// The ribbon glue without the framework: fake views and a fake framework
// drive MyUIApplication, MyUICommandHandler and the lifecycle functions, and
// a test window reads the events the way the main window does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/diagnostics.h"
#include "manager/ribbon/command_ids.h"
#include "manager/ribbon/ribbon.h"

// Every operator new of the test program is counted, so a scenario can check
// that the objects it made were all deleted again.
namespace {
long g_liveAllocations = 0;
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++g_liveAllocations;
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --g_liveAllocations;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------
// The test window: keeps the last events and reacts as the main window does
// (size events set the ribbon height, button presses are dispatched).

constexpr int kMaxEvents = 16;
constexpr UINT32 kInitialRibbonHeight = 120;

struct WindowState {
  RibbonEvent events[kMaxEvents];
  WPARAM wParams[kMaxEvents];
  int eventCount = 0;
  UINT32 ribbonHeight = kInitialRibbonHeight;
  unsigned dispatched[kMaxEvents];
  int dispatchedCount = 0;
};
WindowState g_window;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RibbonMessage() && message != 0) {
    const auto& event = *reinterpret_cast<const RibbonEvent*>(lParam);
    if (g_window.eventCount < kMaxEvents) {
      g_window.events[g_window.eventCount] = event;
      g_window.wParams[g_window.eventCount] = wParam;
    }
    ++g_window.eventCount;
    UINT32 height = 0;
    if (ReadRibbonHeight(event, &height)) {
      g_window.ribbonHeight = height;
    } else if (IsRibbonButtonPress(event) && g_window.dispatchedCount < kMaxEvents) {
      g_window.dispatched[g_window.dispatchedCount++] = event.id;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Fakes.

// A ribbon view answering IUIRibbon (or not) with a fixed height.
class FakeView final : public IUIRibbon {
 public:
  FakeView(UINT32 height, bool isRibbon) : height_(height), isRibbon_(isRibbon) {}
  ULONG refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || (isRibbon_ && IsEqualIID(riid, IID_IUIRibbon))) {
      AddRef();
      *object = static_cast<IUIRibbon*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetHeight(UINT32* cy) override {
    *cy = height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadSettingsFromStream(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveSettingsToStream(IStream*) override { return E_NOTIMPL; }

 private:
  UINT32 height_;
  bool isRibbon_;
  ULONG refs_ = 1;
};

// A framework that behaves as the real one is documented to: Initialize
// keeps the application, LoadUI announces the markup's commands and reports
// the view (CREATE, then SIZE), Destroy reports DESTROY and drops the
// handlers.
class FakeFramework final : public IUIFramework {
 public:
  HRESULT initializeResult = S_OK;
  HRESULT loadResult = S_OK;
  HWND initializedWindow = nullptr;
  const wchar_t* loadedName = nullptr;
  HINSTANCE loadedInstance = nullptr;
  int loadCalls = 0;
  int destroyCalls = 0;
  FakeView view{150, true};
  IUICommandHandler* handlers[kCommandCount] = {};

  ULONG refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IUIFramework)) {
      AddRef();
      *object = static_cast<IUIFramework*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--refs_ == 0 && application_ != nullptr) {
      application_->Release();
      application_ = nullptr;
    }
    return refs_;
  }

  HRESULT STDMETHODCALLTYPE Initialize(HWND window, IUIApplication* application) override {
    initializedWindow = window;
    if (FAILED(initializeResult)) return initializeResult;
    application_ = application;
    application_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Destroy() override {
    ++destroyCalls;
    if (application_ != nullptr) {
      application_->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_DESTROY, 0);
    }
    ReleaseHandlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadUI(HINSTANCE instance, LPCWSTR name) override {
    ++loadCalls;
    loadedInstance = instance;
    loadedName = name;
    if (FAILED(loadResult)) return loadResult;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      application_->OnCreateUICommand(kCommands[i].id, UI_COMMANDTYPE_ACTION, &handlers[i]);
    }
    application_->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_CREATE, 0);
    application_->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_SIZE, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetView(UINT32, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUICommandProperty(UINT32, const PROPERTYKEY&,
                                                 PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetUICommandProperty(UINT32, const PROPERTYKEY&,
                                                 const PROPVARIANT&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InvalidateUICommand(UINT32, UI_INVALIDATIONS,
                                                const PROPERTYKEY*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FlushPendingInvalidations() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetModes(INT32) override { return E_NOTIMPL; }

  void ReleaseHandlers() {
    for (IUICommandHandler*& handler : handlers) {
      if (handler != nullptr) handler->Release();
      handler = nullptr;
    }
  }

 private:
  ULONG refs_ = 0;
  IUIApplication* application_ = nullptr;
};

// Hands out the one FakeFramework for CLSID_UIRibbonFramework while
// registered in this process.
class FakeFrameworkFactory final : public IClassFactory {
 public:
  explicit FakeFrameworkFactory(FakeFramework* framework) : framework_(framework) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return framework_->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  FakeFramework* framework_;
};

// ---------------------------------------------------------------------------
// Fixture: COM on this thread, the test window, a host, a fresh window state.

class RibbonGlue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OstrelRibbonGlueTest";
    RegisterClassW(&windowClass);
  }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // A message-only window: the events need a window procedure, not a
    // display, so the test runs without X.
    window_ = CreateWindowExW(0, L"OstrelRibbonGlueTest", L"glue", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(RibbonMessage(), 0u);
    g_window = WindowState{};
    host_.ownerWindow = window_;
    allocationsAtStart_ = g_liveAllocations;
  }

  void TearDown() override {
    EXPECT_EQ(g_liveAllocations, allocationsAtStart_) << "objects of the glue left alive";
    if (window_ != nullptr) DestroyWindow(window_);
    CoUninitialize();
  }

  const RibbonEvent& LastEvent() const { return g_window.events[g_window.eventCount - 1]; }

  HWND window_ = nullptr;
  RibbonHost host_;
  long allocationsAtStart_ = 0;
};

// ---------------------------------------------------------------------------
// MyUIApplication

TEST_F(RibbonGlue, SizeEventsReachTheWindowWithTheViewsHeight) {
  auto* application = new MyUIApplication(window_, &host_);
  FakeView view(150, true);

  EXPECT_EQ(application->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_CREATE, 7),
            S_OK);
  ASSERT_EQ(g_window.eventCount, 1);
  EXPECT_EQ(host_.ribbonView, static_cast<IUIRibbon*>(&view));
  EXPECT_EQ(view.refs(), 2u);
  const RibbonEvent& created = LastEvent();
  EXPECT_EQ(created.host, &host_);
  EXPECT_EQ(g_window.wParams[0], reinterpret_cast<WPARAM>(&host_));
  EXPECT_EQ(created.viewType, 1u);
  EXPECT_EQ(created.viewVerb, 0u);
  EXPECT_EQ(created.reasonCode, 7);
  EXPECT_EQ(created.view, static_cast<IUnknown*>(&view));
  EXPECT_EQ(created.commandType, 0u);
  EXPECT_EQ(created.key, nullptr);
  EXPECT_EQ(g_window.ribbonHeight, kInitialRibbonHeight) << "CREATE is no size change";

  EXPECT_EQ(application->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_SIZE, 0), S_OK);
  ASSERT_EQ(g_window.eventCount, 2);
  const RibbonEvent& sized = LastEvent();
  EXPECT_EQ(sized.viewType, 1u);
  EXPECT_EQ(sized.viewVerb, 2u);
  EXPECT_EQ(sized.ribbonView, static_cast<IUIRibbon*>(&view));
  EXPECT_EQ(sized.executionVerb, 0u);
  EXPECT_EQ(sized.isUpdateProperty, 0u);
  EXPECT_EQ(g_window.ribbonHeight, 150u);
  EXPECT_EQ(g_window.dispatchedCount, 0);
  EXPECT_EQ(view.refs(), 2u) << "a second size event must not query the view again";

  // The framework destroys the view: forgotten without a release.
  EXPECT_EQ(application->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_DESTROY, 0),
            S_OK);
  EXPECT_EQ(host_.ribbonView, nullptr);
  EXPECT_EQ(g_window.eventCount, 3);
  view.Release();  // the reference the glue forgot
  EXPECT_EQ(application->Release(), 0u);
}

TEST_F(RibbonGlue, SizeEventWithoutCreateQueriesTheViewAndHeightZeroIsKept) {
  auto* application = new MyUIApplication(window_, &host_);
  FakeView view(0, true);
  EXPECT_EQ(application->OnViewChanged(0, UI_VIEWTYPE_RIBBON, &view, UI_VIEWVERB_SIZE, 0), S_OK);
  EXPECT_EQ(host_.ribbonView, static_cast<IUIRibbon*>(&view));
  EXPECT_EQ(g_window.ribbonHeight, 0u);
  host_.ribbonView->Release();
  host_.ribbonView = nullptr;
  EXPECT_EQ(view.refs(), 1u);
  EXPECT_EQ(application->Release(), 0u);
}

TEST_F(RibbonGlue, EventsTheWindowMustIgnore) {
  auto* application = new MyUIApplication(window_, &host_);
  FakeView notARibbon(150, false);
  FakeView ribbon(150, true);
  struct Case {
    const char* what;
    UI_VIEWTYPE type;
    IUnknown* view;
    UI_VIEWVERB verb;
    HRESULT expected;
  } cases[] = {
      {"view without IUIRibbon, CREATE", UI_VIEWTYPE_RIBBON, &notARibbon, UI_VIEWVERB_CREATE,
       E_NOINTERFACE},
      {"view without IUIRibbon, SIZE", UI_VIEWTYPE_RIBBON, &notARibbon, UI_VIEWVERB_SIZE,
       E_NOINTERFACE},
      {"no view, SIZE", UI_VIEWTYPE_RIBBON, nullptr, UI_VIEWVERB_SIZE, E_NOTIMPL},
      {"another view type", static_cast<UI_VIEWTYPE>(2), &ribbon, UI_VIEWVERB_SIZE, E_NOTIMPL},
      {"ERROR verb", UI_VIEWTYPE_RIBBON, &ribbon, UI_VIEWVERB_ERROR, E_NOTIMPL},
  };
  int expectedEvents = 0;
  for (const Case& c : cases) {
    // (No SCOPED_TRACE: its trace stack stays allocated and would count.)
    EXPECT_EQ(application->OnViewChanged(3, c.type, c.view, c.verb, 0), c.expected) << c.what;
    ++expectedEvents;
    ASSERT_EQ(g_window.eventCount, expectedEvents) << c.what << ": one event per callback";
    EXPECT_EQ(LastEvent().viewType, static_cast<UINT32>(c.type)) << c.what;
    EXPECT_EQ(LastEvent().id, 3u) << c.what;
    EXPECT_EQ(host_.ribbonView, nullptr) << c.what;
  }
  EXPECT_EQ(g_window.ribbonHeight, kInitialRibbonHeight);
  EXPECT_EQ(g_window.dispatchedCount, 0);
  EXPECT_EQ(notARibbon.refs(), 1u);
  EXPECT_EQ(ribbon.refs(), 1u);
  EXPECT_EQ(application->Release(), 0u);
}

TEST_F(RibbonGlue, ApplicationInterfacesAndCounting) {
  auto* application = new MyUIApplication(window_, &host_);
  void* object = nullptr;
  EXPECT_EQ(application->QueryInterface(IID_IUIApplication, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUIApplication*>(application));
  EXPECT_EQ(application->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(application->QueryInterface(IID_IUICommandHandler, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(application->Release(), 2u);
  EXPECT_EQ(application->Release(), 1u);

  const long before = g_liveAllocations;
  EXPECT_EQ(application->OnCreateUICommand(kCmdAddCredentials, UI_COMMANDTYPE_ACTION, nullptr),
            E_POINTER);
  EXPECT_EQ(g_liveAllocations, before) << "E_POINTER must create nothing";
  EXPECT_EQ(application->OnDestroyUICommand(kCmdAddCredentials, UI_COMMANDTYPE_ACTION, nullptr),
            S_OK);
  EXPECT_EQ(g_window.eventCount, 0);
  EXPECT_EQ(application->Release(), 0u);
}

// ---------------------------------------------------------------------------
// MyUICommandHandler

TEST_F(RibbonGlue, OnlyExecutedActionsWithoutKeyAreButtonPresses) {
  auto* application = new MyUIApplication(window_, &host_);
  IUICommandHandler* action = nullptr;
  IUICommandHandler* anchor = nullptr;
  ASSERT_EQ(application->OnCreateUICommand(kCmdInstallProvider, UI_COMMANDTYPE_ACTION, &action),
            S_OK);
  ASSERT_EQ(application->OnCreateUICommand(kCmdTab1, UI_COMMANDTYPE_ANCHOR, &anchor), S_OK);
  EXPECT_EQ(g_window.eventCount, 0);

  const PROPERTYKEY someKey{{0x64440492, 0x4c8b, 0x4722, {0x8b, 0x54, 0x8b, 0x5e, 0xd9, 0xaa,
                                                          0xf6, 0x86}},
                            4};
  PROPVARIANT current{};
  EXPECT_EQ(action->Execute(kCmdInstallProvider, UI_EXECUTIONVERB_EXECUTE, nullptr, nullptr,
                            nullptr),
            S_OK);
  ASSERT_EQ(g_window.eventCount, 1);
  const RibbonEvent& pressed = LastEvent();
  EXPECT_EQ(pressed.host, &host_);
  EXPECT_EQ(g_window.wParams[0], reinterpret_cast<WPARAM>(&host_));
  EXPECT_EQ(pressed.id, static_cast<UINT32>(kCmdInstallProvider));
  EXPECT_EQ(pressed.commandType, 2u);
  EXPECT_EQ(pressed.executionVerb, 0u);
  EXPECT_EQ(pressed.key, nullptr);
  EXPECT_EQ(pressed.viewType, 0u);
  EXPECT_EQ(pressed.isUpdateProperty, 0u);

  // "Read users" has no button, but its id is still dispatched when executed.
  EXPECT_EQ(action->Execute(kCmdReadUsers, UI_EXECUTIONVERB_EXECUTE, nullptr, nullptr, nullptr),
            S_OK);

  // Not presses: a key, a preview, a non-action command, a property request.
  EXPECT_EQ(action->Execute(kCmdInstallProvider, UI_EXECUTIONVERB_EXECUTE, &someKey, &current,
                            nullptr),
            S_OK);
  EXPECT_EQ(LastEvent().key, &someKey);
  EXPECT_EQ(LastEvent().currentValue, &current);
  EXPECT_EQ(action->Execute(kCmdInstallProvider, UI_EXECUTIONVERB_PREVIEW, nullptr, nullptr,
                            nullptr),
            S_OK);
  EXPECT_EQ(LastEvent().executionVerb, 1u);
  EXPECT_EQ(anchor->Execute(kCmdTab1, UI_EXECUTIONVERB_EXECUTE, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(LastEvent().commandType, 3u);

  PROPVARIANT newValue{};
  EXPECT_EQ(action->UpdateProperty(kCmdInstallProvider, someKey, &current, &newValue), S_OK);
  const RibbonEvent& request = LastEvent();
  EXPECT_EQ(request.isUpdateProperty, 1u);
  EXPECT_EQ(request.key, &someKey);
  EXPECT_EQ(request.currentValue, &current);
  EXPECT_EQ(request.newValue, &newValue);
  EXPECT_EQ(request.commandType, 2u);
  EXPECT_EQ(request.executionVerb, 0u);
  EXPECT_EQ(newValue.vt, VT_EMPTY) << "no property is ever written";

  EXPECT_EQ(g_window.eventCount, 6);
  ASSERT_EQ(g_window.dispatchedCount, 2);
  EXPECT_EQ(g_window.dispatched[0], kCmdInstallProvider);
  EXPECT_EQ(g_window.dispatched[1], kCmdReadUsers);

  void* object = nullptr;
  EXPECT_EQ(action->QueryInterface(IID_IUICommandHandler, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUICommandHandler*>(action));
  EXPECT_EQ(action->QueryInterface(IID_IUIApplication, &object), E_NOINTERFACE);
  EXPECT_EQ(action->Release(), 1u);
  EXPECT_EQ(action->Release(), 0u);
  EXPECT_EQ(anchor->Release(), 0u);
  EXPECT_EQ(application->Release(), 0u);
}

// ---------------------------------------------------------------------------
// Lifecycle

char g_lastDiagnostic[512];

void KeepDiagnostic(const char* line, void*) {
  std::snprintf(g_lastDiagnostic, sizeof g_lastDiagnostic, "%s", line);
}

TEST_F(RibbonGlue, CreateRibbonFailsCleanlyWithoutTheFramework) {
  // Wine registers a ribbon framework whose Initialize answers E_NOTIMPL;
  // Windows without the framework fails at CoCreateInstance instead.
  g_lastDiagnostic[0] = '\0';
  SetDiagnosticsSink(KeepDiagnostic, nullptr);
  const bool created = CreateRibbon(&host_);
  SetDiagnosticsSink(nullptr, nullptr);
  EXPECT_FALSE(created);
  EXPECT_TRUE(FAILED(host_.lastResult)) << std::hex << host_.lastResult;
  EXPECT_NE(std::strstr(g_lastDiagnostic, "failed"), nullptr) << g_lastDiagnostic;
  EXPECT_EQ(host_.framework, nullptr);
  EXPECT_EQ(host_.application, nullptr);
  EXPECT_EQ(host_.ribbonView, nullptr);
  EXPECT_FALSE(host_.uiLoaded);
  EXPECT_FALSE(LoadRibbon(&host_)) << "nothing to load without a framework";
  EXPECT_EQ(g_window.eventCount, 0);
}

// Registers `framework` as the ribbon framework of this process for a scope.
class RegisteredFramework {
 public:
  explicit RegisteredFramework(FakeFramework* framework) : factory_(framework) {
    result_ = CoRegisterClassObject(CLSID_UIRibbonFramework, &factory_, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~RegisteredFramework() {
    if (SUCCEEDED(result_)) CoRevokeClassObject(cookie_);
  }
  HRESULT result() const { return result_; }

 private:
  FakeFrameworkFactory factory_;
  HRESULT result_;
  DWORD cookie_ = 0;
};

TEST_F(RibbonGlue, CreateLoadAndDestroyWithAFramework) {
  FakeFramework framework;
  {
    RegisteredFramework registration(&framework);
    ASSERT_EQ(registration.result(), S_OK);

    ASSERT_TRUE(CreateRibbon(&host_));
    EXPECT_EQ(host_.lastResult, S_OK);
    EXPECT_EQ(host_.framework, static_cast<IUIFramework*>(&framework));
    ASSERT_NE(host_.application, nullptr);
    EXPECT_EQ(framework.initializedWindow, window_);
    EXPECT_EQ(host_.application->ownerWindow(), window_);
    EXPECT_EQ(host_.application->host(), &host_);

    ASSERT_TRUE(LoadRibbon(&host_));
    EXPECT_TRUE(host_.uiLoaded);
    EXPECT_EQ(std::wcscmp(framework.loadedName, L"APPLICATION_RIBBON"), 0);
    EXPECT_EQ(framework.loadedInstance, GetModuleHandleW(nullptr));
    EXPECT_EQ(host_.ribbonView, static_cast<IUIRibbon*>(&framework.view));
    EXPECT_EQ(g_window.ribbonHeight, 150u);
    EXPECT_EQ(framework.destroyCalls, 0) << "nothing was loaded before";

    // Pressing every button of the tab reaches the dispatch with its id.
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      framework.handlers[i]->Execute(kCommands[i].id, UI_EXECUTIONVERB_EXECUTE, nullptr, nullptr,
                                     nullptr);
    }
    ASSERT_EQ(g_window.dispatchedCount, static_cast<int>(kCommandCount));
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      EXPECT_EQ(g_window.dispatched[i], kCommands[i].id);
    }

    // Loading again unloads first: the view is released and the UI destroyed.
    ASSERT_TRUE(LoadRibbon(&host_));
    EXPECT_EQ(framework.destroyCalls, 1);
    EXPECT_EQ(framework.loadCalls, 2);

    // A failing LoadUI leaves no UI and says why.
    framework.loadResult = E_FAIL;
    EXPECT_FALSE(LoadRibbon(&host_));
    EXPECT_EQ(host_.lastResult, E_FAIL);
    EXPECT_FALSE(host_.uiLoaded);
    EXPECT_EQ(framework.destroyCalls, 2);
    EXPECT_EQ(host_.ribbonView, nullptr);

    DestroyRibbon(&host_);
    EXPECT_EQ(framework.destroyCalls, 2) << "no UI loaded, nothing to destroy";
  }
  EXPECT_EQ(host_.framework, nullptr);
  EXPECT_EQ(host_.application, nullptr);
  EXPECT_EQ(framework.refs(), 0u);
  EXPECT_EQ(framework.view.refs(), 1u) << "every reference to the view was given back";
}

TEST_F(RibbonGlue, FailedInitialisationLeavesNothing) {
  FakeFramework framework;
  framework.initializeResult = E_ACCESSDENIED;
  {
    RegisteredFramework registration(&framework);
    ASSERT_EQ(registration.result(), S_OK);
    EXPECT_FALSE(CreateRibbon(&host_));
  }
  EXPECT_EQ(host_.lastResult, E_ACCESSDENIED);
  EXPECT_EQ(host_.framework, nullptr);
  EXPECT_EQ(host_.application, nullptr);
  EXPECT_EQ(framework.refs(), 0u);
  EXPECT_EQ(framework.loadCalls, 0);
}

// ---------------------------------------------------------------------------
// Artwork: Windows accepts the icon and the command images.

TEST(RibbonArt, CommandImagesAre32By32With32Bits) {
  for (const CommandInfo& command : kCommands) {
    SCOPED_TRACE(command.imageId);
    HANDLE image = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(command.imageId),
                              IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(image, nullptr);
    BITMAP bitmap{};
    ASSERT_NE(GetObjectW(image, sizeof bitmap, &bitmap), 0);
    EXPECT_EQ(bitmap.bmWidth, 32);
    EXPECT_EQ(bitmap.bmHeight, 32);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    // Not a blank square: some pixels are opaque, some transparent.
    const auto* pixels = static_cast<const unsigned char*>(bitmap.bmBits);
    ASSERT_NE(pixels, nullptr);
    int opaque = 0, clear = 0;
    for (int i = 0; i < 32 * 32; ++i) {
      if (pixels[i * 4 + 3] == 255) ++opaque;
      if (pixels[i * 4 + 3] == 0) ++clear;
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(clear, 50);
    DeleteObject(image);
  }
}

TEST(RibbonArt, ApplicationIconHasFourSizes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, kAppIconName, MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(directory, nullptr);
  // Icon group directory: reserved, type, count, then 14-byte entries
  // starting with width and height (0 means 256).
  WORD count = 0;
  std::memcpy(&count, directory + 4, sizeof count);
  ASSERT_EQ(count, 4);
  const int expected[] = {16, 32, 48, 256};
  for (int i = 0; i < 4; ++i) {
    const BYTE* entry = directory + 6 + 14 * i;
    EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], expected[i]);
    EXPECT_EQ(entry[1] == 0 ? 256 : entry[1], expected[i]);
  }
  for (int size : expected) {
    SCOPED_TRACE(size);
    HANDLE icon = LoadImageW(module, kAppIconName, IMAGE_ICON, size, size, 0);
    ASSERT_NE(icon, nullptr);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

}  // namespace
}  // namespace ostrel
