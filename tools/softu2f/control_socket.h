// One request line to a local TCP port and its one-line reply; the only
// per-OS part of the control client.
#pragma once

#include <cstdint>
#include <string>

namespace softu2f {

// Connects to 127.0.0.1:`port`, sends `line` plus "\n" and reads up to the
// next "\n" (not included in `reply`). Gives up after `timeoutMs` of
// waiting for the reply. False on any failure.
bool ExchangeControlLine(uint16_t port, const std::string& line, std::string* reply,
                         int timeoutMs);

}  // namespace softu2f
