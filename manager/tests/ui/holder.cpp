// Test helper: holds something the installers have to work around. Usage:
//   holder load PATH SECONDS   a module loaded (LoadLibraryW), as a logon or
//                              credentials dialog holds the logon component
//   holder open PATH SECONDS   a read handle that lets nobody else write,
//                              delete or rename the file
//   holder pipe NAME SECONDS   the first instance of a named pipe, so that a
//                              server that wants the name cannot have it
// Prints "held=1" once it holds it (or "held=0" and exits 1), then waits
// SECONDS and ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  bool held = false;
  if (std::wcscmp(argv[1], L"load") == 0) {
    held = LoadLibraryW(argv[2]) != nullptr;
  } else if (std::wcscmp(argv[1], L"open") == 0) {
    held = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
  } else if (std::wcscmp(argv[1], L"pipe") == 0) {
    held = CreateNamedPipeW(argv[2], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr) != INVALID_HANDLE_VALUE;
  }
  std::printf("held=%d\n", held ? 1 : 0);
  std::fflush(stdout);
  if (!held) return 1;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) * 1000);
  return 0;
}
