#include <windows.h>
#include <ntsecapi.h>

#include "common/diagnostics.h"
#include "provider/lsa_negotiate.h"

namespace ostrel {

namespace {

HRESULT FromNtStatus(NTSTATUS status) { return static_cast<HRESULT>(status | 0x10000000); }

}  // namespace

HRESULT LookupNegotiatePackage(ULONG* package) noexcept {
#ifdef OSTREL_TEST_DEVICE_PORT
  if (TestNegotiatePackage(package)) return S_OK;
#endif
  HANDLE lsa = nullptr;
  NTSTATUS status = LsaConnectUntrusted(&lsa);
  if (status < 0) {
    OSTREL_REPORT_FAILURE("LsaConnectUntrusted", static_cast<unsigned long>(status));
    return FromNtStatus(status);
  }
  char name[] = "Negotiate";
  LSA_STRING packageName;
  packageName.Buffer = name;
  packageName.Length = 9;
  packageName.MaximumLength = 10;
  ULONG number = 0;
  status = LsaLookupAuthenticationPackage(lsa, &packageName, &number);
  LsaDeregisterLogonProcess(lsa);
  if (status < 0) {
    OSTREL_REPORT_FAILURE("LsaLookupAuthenticationPackage", static_cast<unsigned long>(status));
    return FromNtStatus(status);
  }
  *package = number;
  return S_OK;
}

}  // namespace ostrel
