// Installation and removal of the logon component: the module carried as
// resource DATA/FL is written to the System directory and registered with
// the component's own registration routines; removal undoes both.
#pragma once

#include <string>

namespace ostrel {

// Where the module file goes. Release uses InstalledModuleTarget(); tests may
// name a scratch file.
struct InstallTarget {
  std::wstring modulePath;
};

// The installed module's path in the System directory (empty when it cannot
// be built).
InstallTarget InstalledModuleTarget();

// Writes the embedded module to the target, registers the component and
// registers the event source "Ostrel" with the module as its message file.
// False when the resource is missing, the file cannot be opened for writing,
// or a registration fails (whatever was written before stays).
bool InstallProvider(const InstallTarget& target);

// Removes the registration and the event source and deletes the module file. Always true: a file
// in use, or keys that are not there, are not failures of a removal.
bool UninstallProvider(const InstallTarget& target);

}  // namespace ostrel
