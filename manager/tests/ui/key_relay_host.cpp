// Test helper: keeps a named pipe open that reaches the software key, so
// that programs under the same Wine server (the manager, the logon-host
// simulation) can open the key by its pipe path. Usage:
//   key_relay_host PIPE_NAME
// with OSTREL_SOFTU2F_TCP set (run_with_softkey.sh sets it). Prints
// "ready <pipe path>" and relays until it is killed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tools/softu2f/pipe_relay_win.h"

int wmain(int argc, wchar_t** argv) {
  const char* tcp = std::getenv("OSTREL_SOFTU2F_TCP");
  const int port = tcp ? std::atoi(tcp) : 0;
  if (argc != 2 || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: key_relay_host PIPE_NAME (with OSTREL_SOFTU2F_TCP set)\n");
    return 2;
  }
  auto relay = StartPipeRelay(argv[1], static_cast<uint16_t>(port));
  if (!relay) {
    std::fprintf(stderr, "key_relay_host: the pipe could not be created\n");
    return 1;
  }
  std::printf("ready %ls\n", relay->pipePath().c_str());
  std::fflush(stdout);
  for (;;) Sleep(1000);
}
