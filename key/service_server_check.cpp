#include "key/service_server_check.h"

namespace keyservice {

PipeServerCheck CheckPipeServer(const PipeServerFacts& facts) noexcept {
  if (!facts.serviceKnown || facts.serviceProcessId == 0) return PipeServerCheck::kNoService;
  if (!facts.serverKnown || facts.serverProcessId != facts.serviceProcessId) return PipeServerCheck::kStandIn;
  return PipeServerCheck::kTheService;
}

const char* PipeServerCheckName(PipeServerCheck check) noexcept {
  switch (check) {
    case PipeServerCheck::kTheService: return "the key service serves its pipe";
    case PipeServerCheck::kNoService: return "the key service's pipe is served while the service does not run";
    case PipeServerCheck::kStandIn: return "the key service's pipe is served by another process";
  }
  return "unknown";
}

}  // namespace keyservice
