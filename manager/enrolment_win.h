// "Add credentials": the enrolment flow with the window's dialogs.
#pragma once

#include <windows.h>

namespace ostrel {

// Runs one enrolment owned by the main window; rebuilds the users list when
// the flow reached the users file.
void AddCredentials(HWND mainWindow);

}  // namespace ostrel
