// The main window: class "CLASS", the two lists, the command surface and the
// window procedure that routes messages to the command table and the lists.
#pragma once

#include <windows.h>

namespace ostrel {

// Registers the window class. False when that failed.
bool RegisterMainWindowClass(HINSTANCE instance, HICON icon);

// Creates the main window (which creates its children and fills the lists).
// Null when it could not be created.
HWND CreateMainWindow(HINSTANCE instance);

// The product version this manager shows and reports.
const wchar_t* ManagerVersion();

}  // namespace ostrel
