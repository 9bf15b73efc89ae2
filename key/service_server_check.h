// Whether the process serving the key service's pipe is the key service:
// the pipe's server process (as the pipe names it) against the running
// service's process (as the service control manager names it). Anyone may
// create a pipe of the service's name while the service is not running;
// a client sends nothing to a server this check does not accept.
#pragma once

#include <cstdint>

namespace keyservice {

struct PipeServerFacts {
  bool serverKnown = false;       // the pipe named its server process
  uint32_t serverProcessId = 0;
  bool serviceKnown = false;      // the service control manager answered
  uint32_t serviceProcessId = 0;  // 0 while the service does not run
};

enum class PipeServerCheck {
  kTheService,  // the running service serves the pipe
  kNoService,   // the service does not run (or could not be asked), yet the name is served
  kStandIn,     // the service runs, but another process serves the name
};

PipeServerCheck CheckPipeServer(const PipeServerFacts& facts) noexcept;
const char* PipeServerCheckName(PipeServerCheck check) noexcept;

}  // namespace keyservice
