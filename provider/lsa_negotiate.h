// The authentication package number that the LSA gives "Negotiate".
#pragma once

#include <windows.h>

namespace ostrel {

// Connects to the LSA untrusted, looks up "Negotiate" and disconnects.
// Returns S_OK with the number, or the failing call's NTSTATUS as an HRESULT
// (status | 0x10000000).
HRESULT LookupNegotiatePackage(ULONG* package) noexcept;

#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds only: a package number set in the environment variable
// OSTREL_TEST_NEGOTIATE_PACKAGE (decimal) stands in for the LSA's answer, so
// that a logon can be carried to its end where the LSA does not know the
// package. Returns false when the variable is not set.
bool TestNegotiatePackage(ULONG* package) noexcept;
#endif

}  // namespace ostrel
