// The key service's configuration beyond its registration (which the
// manager's installer and the package write): what it must look like, set
// by the installer and by the service itself at each start (the package's
// table tool cannot write it), and read back by tests and by the service.
//
//   service SID     unrestricted: the process carries NT SERVICE\<name>
//   privileges      only SeChangeNotifyPrivilege; LocalSystem's others are
//                   removed from the service's token at its next start
//   on failure      restart after 5 s, 30 s and 60 s; the count of
//                   failures resets after a day; an exit with an error
//                   counts as a failure too
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace keyservice {

constexpr DWORD kServiceSidType = 1;  // SERVICE_SID_TYPE_UNRESTRICTED
// The REQUIRED_PRIVILEGES list: names separated and ended by NULs, an
// empty name last.
constexpr wchar_t kServicePrivileges[] = L"SeChangeNotifyPrivilege\0";
constexpr DWORD kServiceRestartDelaysMs[] = {5000, 30000, 60000};
constexpr DWORD kServiceFailureResetSeconds = 24 * 60 * 60;

// Writes the configuration on `service` (opened with SERVICE_CHANGE_CONFIG
// and SERVICE_START). Every part is tried; false (each failure reported)
// when any could not be written.
bool ConfigureKeyService(SC_HANDLE service);

// Reads the configuration of `service` (opened with SERVICE_QUERY_CONFIG)
// back. True when it is as above; otherwise `*difference` names the first
// part that is not (or that the system would not read back).
bool KeyServiceConfigured(SC_HANDLE service, std::string* difference);

}  // namespace keyservice
#endif
