// The manager's command-line modes.
#pragma once

namespace ostrel {

enum class CommandLineMode { Window, Install, Uninstall };

// "/UNINSTALL" or "/INSTALL" as the whole command line, in any letter case
// (ASCII), select a mode; anything else, a null line included, opens the
// window.
CommandLineMode ParseCommandLine(const char* commandLine);

}  // namespace ostrel
