// Installation and removal of the key service (ostrelsvc.exe): the program
// beside the manager is copied to Program Files\Ostrel (a folder that only
// administrators may write, as a LocalSystem service's program must be),
// registered with the service control manager under a quoted path as an
// automatic LocalSystem service of its own process, configured
// (key/key_service_config.h: its own SID, one privilege, restart on
// failure), and started. Both steps
// may be run again: a service already there is stopped and its process
// waited for before its program is replaced.
#pragma once

#include <string>

namespace ostrel {

struct ServiceInstallTarget {
  std::wstring sourcePath;     // the program to install
  std::wstring installedPath;  // where the service runs it from
};

// The program beside this manager, and Program Files\Ostrel\ostrelsvc.exe
// (paths empty when they cannot be built).
ServiceInstallTarget InstalledServiceTarget();

// Copies, registers (or re-registers) and starts the service, and waits
// (bounded) until it runs. False, after reporting why, when any step fails.
bool InstallKeyService(const ServiceInstallTarget& target);

// Stops the service (bounded wait, its process included), deletes it from
// the service control manager and removes its program and folder. A service
// or file that is not there is no failure; false when one that is there
// could not be removed.
bool UninstallKeyService(const ServiceInstallTarget& target);

}  // namespace ostrel
