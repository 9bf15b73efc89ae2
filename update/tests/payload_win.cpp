// A small program standing in for the manager in the update scenarios. It
// is built in three versions that differ a little, the way two releases do.
#include <windows.h>

#include <cstdio>

#ifndef PAYLOAD_VERSION
#define PAYLOAD_VERSION 1
#endif

namespace {

// Some code and data so the program is not all runtime.
const char* const kLines[] = {
    "Ostrel update scenario payload",
    "version " __DATE__,
#if PAYLOAD_VERSION >= 2
    "this line came with version 2",
#endif
#if PAYLOAD_VERSION >= 3
    "and this one with version 3",
#endif
};

int Checksum(const char* text) {
  int sum = PAYLOAD_VERSION;
  for (const char* p = text; *p; ++p) sum = sum * 31 + *p;
  return sum;
}

}  // namespace

int main() {
  int total = 0;
  for (const char* line : kLines) {
    total += Checksum(line);
    std::printf("%s\n", line);
  }
  std::printf("version %d checksum %d\n", PAYLOAD_VERSION, total);
  return 0;
}
