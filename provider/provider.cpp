#include "provider/provider.h"

#include <chrono>
#include <cwchar>
#include <memory>

#include "common/diagnostics.h"
#include "provider/class_factory.h"
#include "provider/com_guard.h"
#include "provider/field_table.h"
#include "provider/lsa_negotiate.h"
#include "provider/scan_site.h"
#include "provider/tile.h"
#include "provider/u2f_scan_key.h"
#include "store/users_store.h"

namespace ostrel {

namespace {

// The host's events sink as the channel holds it: one COM reference for as
// long as the channel or a notifying watcher keeps the adapter.
class HostEventsSink : public ChangeSink {
 public:
  explicit HostEventsSink(ICredentialProviderEvents* events) : events_(events) { events_->AddRef(); }
  ~HostEventsSink() override { events_->Release(); }
  HostEventsSink(const HostEventsSink&) = delete;
  HostEventsSink& operator=(const HostEventsSink&) = delete;

  void CredentialsChanged(uintptr_t context) override {
    const HRESULT result = events_->CredentialsChanged(context);
    if (FAILED(result)) OSTREL_REPORT_FAILURE("CredentialsChanged", result);
  }

 private:
  ICredentialProviderEvents* events_;
};

// A CoTaskMemAlloc copy of `text`, or null.
wchar_t* TaskMemCopy(const wchar_t* text) {
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

}  // namespace

#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds only: how far the logon-host simulation has moved the
// channel's clock ahead (OstrelTestAdvanceClock), so that expiry is checked
// without waiting for it.
std::atomic<int64_t> g_testClockAheadMs{0};
#endif

static std::chrono::steady_clock::time_point ChannelNow() {
#ifdef OSTREL_TEST_DEVICE_PORT
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_testClockAheadMs.load());
#else
  return std::chrono::steady_clock::now();
#endif
}

MyCP::MyCP() : channel_(ChannelNow) {}

MyCP& MyCP::Instance() noexcept {
  static MyCP provider;
  return provider;
}

HRESULT MyCP::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProvider)) {
    AddRef();
    *object = static_cast<ICredentialProvider*>(this);
    return S_OK;
  }
  if (IsEqualIID(riid, IID_IClassFactory)) {
    *object = ReferencedFactory();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG MyCP::AddRef() { return refs_.Add(); }

ULONG MyCP::Release() { return refs_.Drop(); }

HRESULT MyCP::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) {
  // A new use of the provider: no touch made before it counts.
  channel_.Void();
  switch (cpus) {
    case CPUS_LOGON:
    case CPUS_UNLOCK_WORKSTATION:
    case CPUS_CREDUI: {
      const UsageFlags flags = InterpretUsageFlags(cpus, dwFlags);
      if (!flags.accepted) {
        OSTREL_REPORT_EVENT(flags.refusal);
        return E_INVALIDARG;
      }
      std::lock_guard<std::mutex> lock(settingsMutex_);
      flags_ = flags;
      hasInputPackage_ = false;
      inputPackage_ = 0;
      scenario_.store(cpus);
      return S_OK;
    }
    case CPUS_CHANGE_PASSWORD:
      return E_NOTIMPL;
    default:
      return E_INVALIDARG;
  }
}

HRESULT MyCP::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs) {
  // Only the credentials dialog's input package is looked at (it decides
  // whether tiles are offered under AUTHPACKAGE_ONLY); an input credential
  // itself is never taken over: every logon needs its own touch.
  if (scenario_.load() != CPUS_CREDUI) return E_NOTIMPL;
  if (pcpcs == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(settingsMutex_);
  hasInputPackage_ = true;
  inputPackage_ = pcpcs->ulAuthenticationPackage;
  return S_OK;
}

bool MyCP::OffersTiles() {
  UsageFlags flags;
  bool hasInputPackage = false;
  ULONG inputPackage = 0;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    flags = flags_;
    hasInputPackage = hasInputPackage_;
    inputPackage = inputPackage_;
  }
  if (flags.noTiles) return false;
  if (!flags.packageOnly) return true;
  if (!hasInputPackage) return false;
  // Looked up outside the lock: it may ask LSA.
  ULONG negotiate = 0;
  if (FAILED(LookupNegotiatePackage(&negotiate))) return false;
  return inputPackage == negotiate;
}

LogonLayout MyCP::Layout() {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return flags_.layout;
}

HRESULT MyCP::Advise(ICredentialProviderEvents* pcpe, UINT_PTR upAdviseContext) {
  return Guarded(__func__, [&] {
    channel_.Advise(pcpe != nullptr ? std::make_shared<HostEventsSink>(pcpe) : nullptr, upAdviseContext);
    const int scenario = scenario_.load();
    if (pcpe != nullptr && scan_ == nullptr && (scenario == CPUS_LOGON || scenario == CPUS_UNLOCK_WORKSTATION)) {
      // The log lives as long as the module; the scan only borrows it.
      std::shared_ptr<AttachmentLog> log(&CurrentAttachmentLog(), [](AttachmentLog*) {});
      scan_ = std::make_unique<KeyAttachScan>(std::make_unique<U2FScanKey>(),
                                              std::make_shared<ProviderScanSite>(channel_, KindOfScenario(scenario)),
                                              std::move(log));
      scan_->Start();
    }
    return S_OK;
  });
}

HRESULT MyCP::UnAdvise() {
  return Guarded(__func__, [&] {
    scan_.reset();  // stops the scan (bounded wait)
    channel_.UnAdvise();
    return S_OK;
  });
}

HRESULT MyCP::GetFieldDescriptorCount(DWORD* pdwCount) {
  if (pdwCount == nullptr) return E_POINTER;
  *pdwCount = kFieldCount;
  return S_OK;
}

HRESULT MyCP::GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** ppcpfd) {
  if (ppcpfd == nullptr) return E_POINTER;
  *ppcpfd = nullptr;
  if (dwIndex >= kFieldCount) return E_INVALIDARG;
  auto* descriptor =
      static_cast<CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR*>(CoTaskMemAlloc(sizeof(CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR)));
  if (descriptor == nullptr) return E_OUTOFMEMORY;
  *descriptor = {};
  descriptor->dwFieldID = kFields[dwIndex].id;
  descriptor->cpft = kFields[dwIndex].type;
  descriptor->pszLabel = TaskMemCopy(kFields[dwIndex].label);
  if (descriptor->pszLabel == nullptr) {
    CoTaskMemFree(descriptor);
    return E_OUTOFMEMORY;
  }
  *ppcpfd = descriptor;
  return S_OK;
}

HRESULT MyCP::GetCredentialCount(DWORD* pdwCount, DWORD* pdwDefault, BOOL* pbAutoLogonWithDefault) {
  if (pdwCount == nullptr || pdwDefault == nullptr || pbAutoLogonWithDefault == nullptr) return E_POINTER;
  // No tiles and no default, unless the count below is reached.
  *pdwCount = 0;
  *pdwDefault = CREDENTIAL_PROVIDER_NO_DEFAULT;
  *pbAutoLogonWithDefault = FALSE;
  return Guarded(__func__, [&] {
    if (!OffersTiles()) return S_OK;
    const UsersFile file = UsersFileOf(KindOfScenario(scenario_.load()));
    if (file.kind == CredentialKind::Local && ReprotectEntries(file.path) < 0) {
      OSTREL_REPORT_EVENT("re-protection of the Local file failed");
    }
    const size_t count = ListEntries(file).size();
    const LogonChannel::State state = channel_.Current();
    *pdwCount = static_cast<DWORD>(count);
    *pdwDefault = static_cast<DWORD>(state.defaultIndex);
    *pbAutoLogonWithDefault = state.autoLogon ? TRUE : FALSE;
    return S_OK;
  });
}

HRESULT MyCP::GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential** ppcpc) {
  if (ppcpc == nullptr) return E_POINTER;
  *ppcpc = nullptr;
  return Guarded(__func__, [&] {
    const int scenario = scenario_.load();
    if (dwIndex > 0x7FFFFFFF || !OffersTiles()) return E_INVALIDARG;
    const CredentialKind kind = KindOfScenario(scenario);
    // The file's stamp around the read, so that the entry is known to be the
    // one at this position in the file the stamp describes.
    UsersFileStamp stamp = StampUsersFile(kind);
    UserEntry entry;
    if (!ReadEntry(kind, dwIndex, entry)) return E_INVALIDARG;
    if (!stamp.Matches(StampUsersFile(kind))) stamp = UsersFileStamp();
    const int32_t index = static_cast<int32_t>(dwIndex);
    const uint64_t claim = channel_.Claim(index, stamp);
    MyCPC* tile = MyCPC::Create(MyCPC::Origin{index, scenario, std::move(stamp), claim, Layout()},
                                std::move(entry));
    if (tile == nullptr) return E_OUTOFMEMORY;
    *ppcpc = tile;
    return S_OK;
  });
}

}  // namespace ostrel
