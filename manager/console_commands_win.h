// Runs the command line's console commands (console_command.h) on Windows:
// answers on the standard output (or the console the program was started
// from), problems on the standard error, no window.
#pragma once

#include "manager/console_command.h"

namespace ostrel {

// Runs `command` (not None) and returns its exit code (ConsoleExitCode).
// `version` is the product version the status reports.
int RunConsoleCommand(const ConsoleCommand& command, const wchar_t* version);

}  // namespace ostrel
