// Linux builds exist for tests: the channel is silent unless a test installs
// a sink, or OSTREL_DIAGNOSTICS is set in the environment (then stderr).
#include <cstdio>
#include <cstdlib>

#include "common/diagnostics_output.h"

namespace ostrel {

void WriteDiagnosticsLine(const char* line) noexcept {
  static const bool toStderr = std::getenv("OSTREL_DIAGNOSTICS") != nullptr;
  if (toStderr) std::fprintf(stderr, "%s\n", line);
}

}  // namespace ostrel
