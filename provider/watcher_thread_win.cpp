// Windows: each watcher thread holds a reference to this module, taken before
// the thread starts and given back by FreeLibraryAndExitThread as the
// thread's very last act, so the module's code cannot be unloaded under a
// thread that is still returning from it, whatever DllCanUnloadNow answered.
#include <windows.h>

#include <new>
#include <utility>

#include "common/diagnostics.h"
#include "provider/key_watcher.h"
#include "provider/module_use.h"

namespace ostrel {

namespace {

struct ThreadStart {
  std::function<void()> body;
  HMODULE module;
};

DWORD WINAPI WatcherThreadProc(void* argument) {
  ThreadStart* start = static_cast<ThreadStart*>(argument);
  const HMODULE module = start->module;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, nullptr);
  try {
    start->body();
  } catch (...) {
    OSTREL_REPORT_EVENT("watcher thread threw");
  }
  delete start;
  CurrentModuleUse().watchers.fetch_sub(1);
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool LaunchWatcherThread(std::function<void()> body) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WatcherThreadProc), &module)) {
    OSTREL_REPORT_FAILURE("GetModuleHandleExW", GetLastError());
    return false;
  }
  ThreadStart* start = new (std::nothrow) ThreadStart{std::move(body), module};
  if (start == nullptr) {
    FreeLibrary(module);
    return false;
  }
  CurrentModuleUse().watchers.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, WatcherThreadProc, start, 0, nullptr);
  if (thread == nullptr) {
    OSTREL_REPORT_FAILURE("CreateThread", GetLastError());
    CurrentModuleUse().watchers.fetch_sub(1);
    delete start;
    FreeLibrary(module);
    return false;
  }
  // The thread is never waited for by handle: its end is signalled through
  // the watcher's shared state.
  CloseHandle(thread);
  return true;
}

}  // namespace ostrel
