// The main window's side of the ribbon: start it, and read its events.
#pragma once

#include <windows.h>

#include "manager/command_dispatch.h"

namespace ostrel {

// Allocates the ribbon host for `mainWindow`, creates the framework and, when
// that worked, loads the ribbon markup. True when the ribbon is shown.
bool StartRibbon(HWND mainWindow);

// The registered WM_RIBBON message (0 only if registration failed).
UINT RibbonWindowMessage();

// Reads the WM_RIBBON event in `lParam` into `fields`. For a size event with a
// ribbon view, `height` receives the ribbon's height (0 when it cannot be
// read). False when there is no event to read.
bool ReadRibbonEvent(WPARAM wParam, LPARAM lParam, RibbonEventFields* fields, int* height);

}  // namespace ostrel
