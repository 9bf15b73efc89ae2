// The manager's entry point: start-up, the command-line modes, the main
// window and its message loop.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "manager/command_line.h"
#include "manager/console_commands_win.h"
#include "manager/installer.h"
#include "manager/key_service_install.h"
#include "manager/main_window_win.h"
#include "manager/manager_state_win.h"
#include "manager/run_elevated_win.h"

namespace {

using namespace ostrel;

// Diagnostics go to the debugger output and, when the program was started
// from a console, to that console as well.
void ConsoleAndDebuggerSink(const char* line, void*) {
  char text[600];
  std::snprintf(text, sizeof(text), "%s\n", line);
  OutputDebugStringA(text);
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (console != nullptr && console != INVALID_HANDLE_VALUE)
    WriteFile(console, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void RouteDiagnosticsToConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) SetDiagnosticsSink(ConsoleAndDebuggerSink, nullptr);
}

[[noreturn]] void RunCommandLineMode(CommandLineMode mode) {
  const InstallTarget target = InstalledModuleTarget();
  const ServiceInstallTarget serviceTarget = InstalledServiceTarget();
  if (mode == CommandLineMode::Uninstall) {
    UninstallProvider(target);
    UninstallKeyService(serviceTarget);
    ShowMessage(nullptr, L"Uninstallation completed. Make sure you test to verify the changes.",
                MB_ICONINFORMATION | MB_SYSTEMMODAL);
  } else {
    // The key service comes with the provider: without it a Remote entry
    // cannot reach its key from an unelevated credentials dialog. Its
    // program is checked (and kept open) before anything is installed, so
    // a program that is not of this release and publisher installs nothing.
    ServiceInstallTarget checkedService = serviceTarget;
    bool restartPending = false;
    if (CheckServiceProgram(checkedService) && InstallProvider(target, &restartPending) &&
        InstallKeyService(checkedService)) {
      if (restartPending) {
        OSTREL_REPORT_EVENT("installation completed; a restart finishes replacing the logon component in use");
        ShowMessage(nullptr,
                    L"Installation completed. The logon component in use is replaced when Windows restarts: "
                    L"restart, then test the provider to verify the changes.",
                    MB_ICONINFORMATION | MB_SYSTEMMODAL);
      } else {
        OSTREL_REPORT_EVENT("installation completed");
        ShowMessage(nullptr,
                    L"Installation completed. Make sure you test the provider to verify the changes.",
                    MB_ICONINFORMATION | MB_SYSTEMMODAL);
      }
    } else {
      OSTREL_REPORT_EVENT("installation failed");
      ShowMessage(nullptr, L"Installation failed.", MB_ICONERROR | MB_SYSTEMMODAL);
    }
  }
  ExitProcess(0);
}

// The arguments after the program name, split as the C runtime splits them.
std::vector<std::u16string> CommandArguments() {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(list[i]));
  LocalFree(list);
  return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  RouteDiagnosticsToConsole();
  SetErrorMode(SEM_FAILCRITICALERRORS);
  WSADATA sockets;
  WSAStartup(MAKEWORD(2, 2), &sockets);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_DATE_CLASSES};
  InitCommonControlsEx(&controls);
  InitCommonControls();

  // Commands for scripts answer on the console and never show a box.
  const ConsoleCommand console = ParseConsoleCommand(CommandArguments());
  if (console.action != ConsoleAction::None) {
    const int code = RunConsoleCommand(console, ManagerVersion());
    CoUninitialize();
    return code;
  }

  ManagerState& state = State();
  state.instance = instance;
  state.appIcon = LoadIconW(instance, L"ICON_1");

  if (GetElevationType() != TokenElevationTypeFull) {
    ShowMessage(nullptr,
                L"It is recommended to run this application as an administrator, in order to create "
                L"safer login files.",
                MB_OK | MB_ICONINFORMATION);
  }

  const CommandLineMode mode = ParseCommandLine(commandLine);
  if (mode != CommandLineMode::Window) RunCommandLineMode(mode);

  HWND window = nullptr;
  if (RegisterMainWindowClass(instance, state.appIcon)) window = CreateMainWindow(instance);
  if (window == nullptr) {
    OSTREL_REPORT_FAILURE("CreateWindowExW", GetLastError());
    ShowMessage(nullptr, L"The main window could not be created.", MB_OK | MB_ICONERROR);
    return 1;
  }
  ShowWindow(window, SW_SHOW);

  HACCEL accelerators = LoadAcceleratorsW(instance, L"MENU_1");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Keys typed anywhere in the main window (the lists hold the focus) reach
    // the main window's commands; dialogs run loops of their own.
    HWND target = state.mainWindow;
    const bool inMainWindow =
        target != nullptr && (message.hwnd == target || IsChild(target, message.hwnd));
    if (accelerators != nullptr && inMainWindow && TranslateAcceleratorW(target, accelerators, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
