// Runs a function on a thread with a small stack, so that a test shows
// that work on deep trees does not recurse: with recursion per level the
// thread would overflow its stack and crash.
#pragma once

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace Marklet::testing {

constexpr size_t kSmallStackBytes = 256 * 1024;

inline bool RunOnSmallStack(std::function<void()> work) {
  struct Call {
    static
#ifdef _WIN32
        DWORD WINAPI
#else
        void*
#endif
        Enter(void* argument) {
      (*static_cast<std::function<void()>*>(argument))();
      return 0;
    }
  };
#ifdef _WIN32
  HANDLE thread = CreateThread(nullptr, kSmallStackBytes, &Call::Enter, &work,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSmallStackBytes);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, &Call::Enter, &work) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
#endif
}

}  // namespace Marklet::testing
