// MyCP: the module's one credential provider. It accepts the logon, unlock
// and credentials-dialog scenarios, describes the three fields of its tiles,
// offers one tile per entry of the scenario's users file, and carries the
// default tile and auto-logon request (logon_channel.h) to the host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "provider/attach_scan.h"
#include "provider/credential_provider_interfaces.h"
#include "provider/logon_channel.h"
#include "provider/ref_count.h"
#include "provider/usage_flags.h"
#include "store/credential_kind.h"

namespace ostrel {

class MyCP final : public ICredentialProvider {
 public:
  // The static singleton; lives as long as the module.
  static MyCP& Instance() noexcept;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ICredentialProvider
  HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) override;
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) override;
  HRESULT STDMETHODCALLTYPE UnAdvise() override;
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* pdwCount) override;
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) override;
  HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault,
                                               BOOL* pbAutoLogonWithDefault) override;
  HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) override;

  LogonChannel& Channel() noexcept { return channel_; }
  const RefCount& References() const noexcept { return refs_; }
  int Scenario() const noexcept { return scenario_.load(); }

 private:
  MyCP();

  // Whether the scenario's flags (and the package SetSerialization named)
  // let the provider offer tiles at all.
  bool OffersTiles();
  // The logon layout the scenario's caller reads.
  LogonLayout Layout();

  RefCount refs_{1};
  std::atomic<int> scenario_{0};
  // The credentials dialog's flags as last accepted, and the authentication
  // package its SetSerialization named. One provider object may serve
  // dialogs on two threads at once, so they are read and written under
  // settingsMutex_.
  std::mutex settingsMutex_;
  UsageFlags flags_;
  bool hasInputPackage_ = false;
  ULONG inputPackage_ = 0;
  LogonChannel channel_;
  // While advised in the logon and unlock scenarios: the scan that brings
  // the tile of a newly attached key forward.
  std::unique_ptr<KeyAttachScan> scan_;
};

#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds only: how far the channel's clock runs ahead of the system's.
extern std::atomic<int64_t> g_testClockAheadMs;
#endif

// Users file of a scenario: the credentials dialog uses the Remote file,
// every other scenario the Local one.
inline CredentialKind KindOfScenario(int scenario) noexcept {
  return scenario == CPUS_CREDUI ? CredentialKind::Remote : CredentialKind::Local;
}

}  // namespace ostrel
