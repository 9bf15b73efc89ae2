// "Test in UI" and "Test in Login".
#pragma once

#include <windows.h>

namespace ostrel {

// Warns when there are no Remote entries, opens the credentials prompt and
// shows the account it returned (never its password).
void TestInUI(HWND mainWindow);

// Warns when there are no Local entries, then disconnects the session so
// that the logon screen shows.
void TestInLogin(HWND mainWindow);

}  // namespace ostrel
