#include "manager/main_window_win.h"

#include <commctrl.h>
#include <process.h>
#include <shellapi.h>

#include <string>

#include "common/diagnostics.h"
#include "manager/command_dispatch.h"
#include "manager/command_surface_win.h"
#include "manager/credential_tests_win.h"
#include "manager/enrolment_win.h"
#include "manager/lists_win.h"
#include "manager/manager_state_win.h"
#include "manager/ribbon_bridge_win.h"
#include "manager/run_elevated_win.h"
#include "manager/window_layout.h"
#include "settings/policy.h"
#include "update/update_pass.h"

#ifndef OSTREL_WEBSITE_URL
#error "OSTREL_WEBSITE_URL is a build setting"
#endif
#ifndef OSTREL_VERSION
#error "OSTREL_VERSION is a build setting"
#endif

namespace ostrel {
const wchar_t* ManagerVersion() { return OSTREL_VERSION; }
}  // namespace ostrel

namespace ostrel {

namespace {

constexpr wchar_t kWindowClass[] = L"CLASS";
constexpr DWORD kMainWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

// The commands as the main window carries them out.
class WindowActions : public ManagerActions {
 public:
  explicit WindowActions(HWND window) : window_(window) {}
  void AddCredentials() override { ::ostrel::AddCredentials(window_); }
  void ReadUsers() override { SendMessageW(window_, WM_READUSERS, 0, 0); }
  void InstallProvider() override { RunElevated(L"/INSTALL"); }
  void UninstallProvider() override { RunElevated(L"/UNINSTALL"); }
  void TestInUI() override { ::ostrel::TestInUI(window_); }
  void TestInLogin() override { ::ostrel::TestInLogin(window_); }
  void VisitWebsite() override {
    ShellExecuteW(window_, L"open", L"" OSTREL_WEBSITE_URL, nullptr, nullptr, SW_SHOWNORMAL);
  }
  void About() override {
    ShowMessage(window_,
                L"Ostrel. Version " OSTREL_VERSION L"\r\n\r\nLog on to Windows by touching a FIDO "
                L"U2F security key.\r\n" OSTREL_WEBSITE_URL,
                MB_OK | MB_ICONINFORMATION);
  }

 private:
  HWND window_;
};

// The height the lists start at: the ribbon's when it is shown, else the
// fallback toolbar's.
int CommandSurfaceTop() {
  const ManagerState& state = State();
  return state.ribbonShown ? state.ribbonHeight : CommandSurfaceHeight(state.commandBar);
}

void LayOut(HWND window, HWND users, HWND keys) {
  ManagerState& state = State();
  if (state.commandBar != nullptr) SendMessageW(state.commandBar, TB_AUTOSIZE, 0, 0);
  if (users == nullptr || keys == nullptr) return;
  RECT client = {};
  GetClientRect(window, &client);
  const ListLayout layout = ComputeListLayout(client.right, client.bottom, CommandSurfaceTop());
  SetWindowPos(users, nullptr, layout.users.x, layout.users.y, layout.users.width,
               layout.users.height, SWP_SHOWWINDOW);
  PlaceUsersHint(users);
  SetWindowPos(keys, nullptr, layout.keys.x, layout.keys.y, layout.keys.width, layout.keys.height,
               SWP_SHOWWINDOW);
}

void OnCreate(HWND window) {
  ManagerState& state = State();
  state.mainWindow = window;
  state.ribbonShown = StartRibbon(window);
  if (!state.ribbonShown) state.commandBar = CreateCommandSurface(window, state.instance);
  CreateLists(window, state.instance);
  SendMessageW(window, WM_READUSERS, 0, 0);
  SendMessageW(window, WM_READKEYS, 0, 0);
  // The update pass runs on a thread of its own; the window neither waits
  // for it nor hears from it. Machine policy may turn it off (fleets
  // updated through their packages) or name another endpoint.
  const settings::Policy policy = settings::ReadMachinePolicy();
  if (policy.selfUpdateDisabled) {
    OSTREL_REPORT_EVENT("self-update is turned off by policy");
  } else {
    _beginthread(RunUpdatePassThread, 0, new std::u16string(policy.updateEndpoint));
  }
}

void OnNotify(NMHDR* header, HWND users, HWND keys) {
  if (CommandSurfaceTooltip(header)) return;
  if (header->hwndFrom == keys && header->code == NM_DBLCLK) {
    ChooseKey(keys);
  } else if (header->hwndFrom == users && header->code == LVN_KEYDOWN) {
    DeleteEntry(users, reinterpret_cast<const NMLVKEYDOWN*>(header)->wVKey);
  }
}

void OnRibbon(HWND window, WPARAM wParam, LPARAM lParam) {
  RibbonEventFields fields;
  int height = 0;
  if (!ReadRibbonEvent(wParam, lParam, &fields, &height)) return;
  switch (ClassifyRibbonEvent(fields)) {
    case RibbonEventMeaning::Resize:
      State().ribbonHeight = height;
      SendMessageW(window, WM_SIZE, 0, 0);
      break;
    case RibbonEventMeaning::Command: {
      WindowActions actions(window);
      DispatchCommand(fields.id, actions);
      break;
    }
    case RibbonEventMeaning::Ignored:
      break;
  }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND users = GetDlgItem(window, kUsersListId);
  HWND keys = GetDlgItem(window, kKeysListId);
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      LayOut(window, users, keys);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NOTIFY: {
      NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom == keys && header->code == NM_CUSTOMDRAW) {
        return DrawKeysListItem(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
      }
      OnNotify(header, users, keys);
      return 0;
    }
    case WM_COMMAND: {
      // Menu, toolbar and accelerator keys: the same dispatch as the ribbon.
      WindowActions actions(window);
      DispatchCommand(LOWORD(wParam), actions);
      return 0;
    }
    case WM_DEVICECHANGE:
      SendMessageW(window, WM_READKEYS, 0, 0);
      return 0;
    case WM_READKEYS:
      RebuildKeysList(keys);
      return 0;
    case WM_READUSERS:
      RebuildUsersList(users);
      return 0;
    default:
      if (message == RibbonWindowMessage() && message != 0) {
        OnRibbon(window, wParam, lParam);
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

bool RegisterMainWindowClass(HINSTANCE instance, HICON icon) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_PARENTDC;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hIconSm = icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0;
}

HWND CreateMainWindow(HINSTANCE instance) {
  return CreateWindowExW(0, kWindowClass, kProductName, kMainWindowStyle, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                         nullptr);
}

}  // namespace ostrel
