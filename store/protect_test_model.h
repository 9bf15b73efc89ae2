#pragma once

// Linux test builds only. The Linux data-protection model (protect_linux.cpp)
// is NOT protection: it exists so that the store's logic can be tested
// natively. It binds a blob to its entropy, its scope (machine or account) and
// its exact length, as the Windows API does, so a blob made under one of these
// does not open under another. Its "encryption" is a keyed XOR with a
// non-cryptographic check value.

#include <string>

// The account that blobs without machine scope are bound to and opened as.
// Defaults to the process's user id; tests switch it to model the logon
// component running under another account than the manager.
void SetProtectionAccountForTesting(const std::string& account);
