#include "manager/manager_state_win.h"

namespace ostrel {

namespace {
// Registered before WinMain runs; the window procedure and the ribbon glue
// see the same value.
const UINT gRibbonMessage = RegisterWindowMessageW(L"{E733E4DA-904C-486b-B5FB-6201773D69DE}");
}  // namespace

ManagerState& State() {
  static ManagerState state;
  return state;
}

int ShowMessage(HWND owner, const wchar_t* text, UINT style) {
  return MessageBoxW(owner, text, kProductName, style);
}

UINT RibbonMessage() { return gRibbonMessage; }

}  // namespace ostrel
