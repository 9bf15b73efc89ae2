// Linux builds exist for tests of the portable code: no machine policy.
#include "settings/policy.h"

namespace ostrel::settings {

Policy ReadMachinePolicy() { return InterpretPolicy(PolicyValues{}); }

}  // namespace ostrel::settings
