// softu2f: a software U2F security key for tests.
//
// usage: softu2f --unix PATH [--tcp-port N] [--control-port N] [--watch-stdin]
//                [--ctap2 "SETTING [VALUE]"]...
// Each --ctap2 applies one setting of the control port's `ctap2` command
// before the key listens. Prints "ready unix=PATH tcp=PORT control=PORT" once listening. With
// --watch-stdin it ends when standard input is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/softu2f/softkey_server.h"

namespace {

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: softu2f --unix PATH [--tcp-port N] [--control-port N] [--watch-stdin]"
               " [--ctap2 \"SETTING [VALUE]\"]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  softu2f::ServerOptions options;
  std::vector<std::string> ctap2Settings;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--watch-stdin") == 0) {
      options.watchStdin = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (std::strcmp(arg, "--unix") == 0) {
      options.unixPath = value;
    } else if (std::strcmp(arg, "--tcp-port") == 0) {
      if (!ParsePort(value, &options.tcpPort)) return Usage();
    } else if (std::strcmp(arg, "--ctap2") == 0) {
      ctap2Settings.push_back(std::string("ctap2 ") + value);
    } else if (std::strcmp(arg, "--control-port") == 0) {
      if (!ParsePort(value, &options.controlPort)) return Usage();
    } else {
      return Usage();
    }
  }
  if (options.unixPath.empty()) return Usage();

  softu2f::SoftKeyServer server;
  for (const std::string& setting : ctap2Settings) {
    const std::string reply = server.HandleControl(setting);
    if (reply.rfind("ok", 0) != 0) {
      std::fprintf(stderr, "softu2f: %s: %s\n", setting.c_str(), reply.c_str());
      return 2;
    }
  }
  std::string error;
  if (!server.Start(options, &error)) {
    std::fprintf(stderr, "softu2f: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.ReadyLine().c_str());
  std::fflush(stdout);
  return server.Run();
}
