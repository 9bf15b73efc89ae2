// Windows: each watcher thread holds a reference to this module, taken before
// the thread starts and given back by FreeLibraryAndExitThread as the
// thread's very last act, so the module's code cannot be unloaded under a
// thread that is still returning from it, whatever DllCanUnloadNow answered.
#include <windows.h>

#include <new>
#include <utility>

#include "common/diagnostics.h"
#include "provider/attach_scan.h"
#include "provider/key_watcher.h"
#include "provider/module_use.h"

namespace ostrel {

namespace {

struct ThreadStart {
  std::function<void()> body;
  HMODULE module;
  std::atomic<long>* counter;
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
  std::atomic<long>* counter = start->counter;
  delete start;
  counter->fetch_sub(1);
  FreeLibraryAndExitThread(module, 0);
}

// Starts `body` on a thread counted in `counter` for its whole life.
bool LaunchCountedThread(std::function<void()> body, std::atomic<long>& counter) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WatcherThreadProc), &module)) {
    OSTREL_REPORT_FAILURE("GetModuleHandleExW", GetLastError());
    return false;
  }
  ThreadStart* start = new (std::nothrow) ThreadStart{std::move(body), module, &counter};
  if (start == nullptr) {
    FreeLibrary(module);
    return false;
  }
  counter.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, WatcherThreadProc, start, 0, nullptr);
  if (thread == nullptr) {
    OSTREL_REPORT_FAILURE("CreateThread", GetLastError());
    counter.fetch_sub(1);
    delete start;
    FreeLibrary(module);
    return false;
  }
  // The thread is never waited for by handle: its end is signalled through
  // the watcher's shared state.
  CloseHandle(thread);
  return true;
}

}  // namespace

bool LaunchWatcherThread(std::function<void()> body) {
  return LaunchCountedThread(std::move(body), CurrentModuleUse().watchers);
}

bool LaunchScanThread(std::function<void()> body) {
  return LaunchCountedThread(std::move(body), CurrentModuleUse().scanners);
}

}  // namespace ostrel
