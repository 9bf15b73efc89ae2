#include <windows.h>
#include <commctrl.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "common/diagnostics.h"
#include "update/update_pass_win.h"

namespace update {
namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

struct LibraryCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

struct ProgressRun {
  UpdateContext* context;
  UpdateMode mode;
  std::atomic<bool> workerDone{false};
};

void ClickCancel(UpdateContext& context) {
  if (HWND dialog = static_cast<HWND>(context.dialogWindow.load())) {
    SendMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
  }
}

unsigned __stdcall Worker(void* argument) {
  ProgressRun& run = *static_cast<ProgressRun*>(argument);
  UpdateContext& context = *run.context;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int32_t result = kFail;
  switch (run.mode) {
    case UpdateMode::Differential:
      result = ApplyDifferential(context);
      break;
    case UpdateMode::FullPackage:
      result = ApplyFullPackage(context);
      break;
    case UpdateMode::Check:
      if (HWND dialog = static_cast<HWND>(context.dialogWindow.load())) {
        SendMessageW(dialog, TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 0);
      }
      result = CheckForUpdates(context);
      break;
  }
  context.status = result;
  if (result == kAborted) OSTREL_REPORT_EVENT("cancelled; the worker ends");
  run.workerDone = true;
  ClickCancel(context);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

HRESULT CALLBACK DialogCallback(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  ProgressRun& run = *reinterpret_cast<ProgressRun*>(data);
  UpdateContext& context = *run.context;
  switch (notification) {
    case TDN_CREATED:
      context.dialogWindow = window;
      if (run.mode == UpdateMode::Check) SendMessageW(window, TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 0);
      break;
    case TDN_TIMER:
      // The worker may have finished before the dialog existed to be closed.
      if (run.workerDone) SendMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
      break;
    case TDN_BUTTON_CLICKED: {
      // Cancel or closing the window (the worker's own click at its end
      // finds the status already set): the request in flight is aborted, so
      // the worker ends at once instead of after the next piece.
      int32_t running = kRunning;
      if (context.status.compare_exchange_strong(running, kAborted)) context.AbortRequest();
      break;
    }
    case TDN_DESTROYED:
      context.dialogWindow = nullptr;
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace

bool IsProgressDialogAvailable() {
  HMODULE library = LoadLibraryW(L"comctl32.dll");
  if (library == nullptr) return false;
  const bool found = GetProcAddress(library, "TaskDialogIndirect") != nullptr;
  FreeLibrary(library);
  return found;
}

int32_t RunWithProgress(UpdateContext& context, PCWSTR icon, const wchar_t* instruction, UpdateMode mode) {
  std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser> library(LoadLibraryW(L"comctl32.dll"));
  if (!library) return kNotImplemented;
  auto taskDialog = reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "TaskDialogIndirect")));
  if (taskDialog == nullptr) return kNotImplemented;
  context.status = kRunning;
  context.mode = mode;

  ProgressRun run{&context, mode};
  TASKDIALOGCONFIG config = {};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER |
                   (mode == UpdateMode::Check ? TDF_SHOW_MARQUEE_PROGRESS_BAR : TDF_SHOW_PROGRESS_BAR);
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = L"Update Process";
  config.pszMainIcon = icon;
  config.pszMainInstruction = instruction;
  config.pszContent = mode == UpdateMode::Check ? L"Checking for updates..." : L"Downloading updates...";
  config.pfCallback = DialogCallback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&run);

  const uintptr_t thread = _beginthreadex(nullptr, 0, Worker, &run, 0, nullptr);
  if (thread == 0) {
    OSTREL_REPORT_FAILURE("_beginthreadex", errno);
    return kFail;
  }
  const HRESULT shown = taskDialog(&config, nullptr, nullptr, nullptr);
  if (FAILED(shown)) {
    OSTREL_REPORT_FAILURE("TaskDialogIndirect", shown);
    // Without a dialog nobody can cancel; the worker still ends by itself.
  }
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  context.dialogWindow = nullptr;
  return FAILED(shown) ? kFail : context.status.load();
}

}  // namespace update
