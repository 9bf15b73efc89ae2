#include "manager/manager_state_win.h"

namespace ostrel {

ManagerState& State() {
  static ManagerState state;
  return state;
}

int ShowMessage(HWND owner, const wchar_t* text, UINT style) {
  return MessageBoxW(owner, text, kProductName, style);
}

}  // namespace ostrel
