// Builds without the ribbon glue (manager/ribbon/ has not landed its
// library yet): no ribbon is ever shown and the fallback command surface is
// the only one. Replaced by ribbon_bridge_win.cpp once manager_ribbon exists.
#include "manager/ribbon_bridge_win.h"

namespace ostrel {

bool StartRibbon(HWND) { return false; }

bool ReadRibbonEvent(WPARAM, LPARAM, RibbonEventFields*, int*) { return false; }

}  // namespace ostrel
