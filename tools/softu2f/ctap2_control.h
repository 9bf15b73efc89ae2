// The control port's `ctap2 SETTING [VALUE]` commands: how the key's CTAP2
// side behaves, for the cases tests need.
#pragma once

#include <string>

#include "tools/softu2f/ctap2_applet.h"

namespace softu2f {

// Applies one setting and returns the reply line ("ok …" / "err …").
std::string HandleCtap2Control(Ctap2Applet& applet, const std::string& setting,
                               const std::string& value);

}  // namespace softu2f
