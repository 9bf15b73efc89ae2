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

#include <memory>
#include <string>

#include "update/os_file.h"

namespace ostrel {

struct ServiceInstallTarget {
  std::wstring sourcePath;     // the program to install
  std::wstring installedPath;  // where the service runs it from
  // The program, open so that nobody can write, rename or delete it, once
  // CheckServiceProgram has found it to be this release's; the install
  // copies the bytes read through it.
  std::shared_ptr<update::OsFile> checkedSource;
};

// The program beside this manager, and Program Files\Ostrel\ostrelsvc.exe
// (paths empty when they cannot be built).
ServiceInstallTarget InstalledServiceTarget();

// Opens the program to install so that nobody can change it and checks,
// through that handle, that it is this manager's companion: when the
// manager is signed, a trusted signature by the same publisher (subject
// and issuer); when it is not (a developer build), a signature that does
// not verify is still refused. Revocation is checked for every certificate
// but the root; when no revocation server answers the signature is taken
// without it (the program comes with the manager the administrator runs),
// a revoked certificate never. Its version resource must name
// ostrelsvc.exe of the manager's own product and file version. On success
// target.checkedSource holds the open file; false, after reporting why,
// otherwise.
bool CheckServiceProgram(ServiceInstallTarget& target);

// Writes the bytes of target.checkedSource to a new file beside
// target.installedPath (which takes its folder's security) and renames it
// into place. False, after reporting why, when the program was not checked
// or could not be written or placed.
bool PlaceServiceProgram(const ServiceInstallTarget& target);

// Copies (PlaceServiceProgram), registers (or re-registers) and starts the
// service, and waits (bounded) until it runs. False, after reporting why,
// when any step fails.
bool InstallKeyService(const ServiceInstallTarget& target);

// Stops the service (bounded wait, its process included), deletes it from
// the service control manager and removes its program and folder. A service
// or file that is not there is no failure; false when one that is there
// could not be removed.
bool UninstallKeyService(const ServiceInstallTarget& target);

}  // namespace ostrel
