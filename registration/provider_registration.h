// The registry layout that makes Windows find the logon component, written
// and removed by the same routines in the module (DllRegisterServer,
// DllUnregisterServer) and in the manager (install and removal).
//
// The layout always names the installed module in the System directory,
// whatever module performs the registration.
#pragma once

#include <windows.h>

namespace ostrel {

// {69B51358-8181-4214-89C0-5104F42A39F8}: the one class the module serves.
extern const CLSID kProviderClassId;

constexpr wchar_t kProviderProgId[] = L"com.halvardine.Ostrel";
// File name of the installed module, appended to the System directory.
constexpr wchar_t kInstalledModuleName[] = L"\\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll";
constexpr size_t kProviderPathCapacity = 1000;
// HKLM key under which the provider's entry (named by the class identifier)
// sits.
constexpr wchar_t kCredentialProvidersKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\";

// Fills `path` (kProviderPathCapacity units) with the installed module's
// path. Returns false (and an empty path) when the System directory cannot
// be read or the path does not fit.
bool InstalledModulePath(wchar_t* path) noexcept;

// Writes the class registration (HKCR) and the credential provider entry
// (HKLM). Returns S_OK, or E_FAIL when the class key or the provider entry
// cannot be created; keys written before a failure stay.
HRESULT RegisterProviderServer() noexcept;

// Deletes every key of the layout, ignoring keys that do not exist.
// Always returns S_OK.
HRESULT UnregisterProviderServer() noexcept;

}  // namespace ostrel
