// Installation and removal of the logon component: the module carried as
// resource DATA/FL is put in the System directory and registered with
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

// Writes the embedded module beside the target and renames it into place,
// then registers the component and the event source "Ostrel" with the
// module as its message file. A module in use (loaded by a logon or
// credentials dialog) is moved aside and deleted at the next restart, or,
// when it cannot be moved, replaced at the next restart; `*restartPending`
// then says so. False when the resource is missing, the new module cannot
// be written or put in place (the installed one and its registration stay
// as they were), or a registration fails.
bool InstallProvider(const InstallTarget& target, bool* restartPending);

// Removes the registration and the event source and deletes the module file. Always true: a file
// in use, or keys that are not there, are not failures of a removal.
bool UninstallProvider(const InstallTarget& target);

}  // namespace ostrel
