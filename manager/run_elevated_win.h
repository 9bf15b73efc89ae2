// Starting this program again, elevated, with a command line.
#pragma once

namespace ostrel {

// Starts this program through the shell verb "runas" with `parameters` and
// does not wait for it. True when the shell started it; false when the
// person declined or the start failed.
bool RunElevated(const wchar_t* parameters);

// The process token's elevation type (1 default, 2 full, 3 limited), or -1
// when the token cannot be opened or queried.
int GetElevationType();

}  // namespace ostrel
