#include "provider/tile.h"

#include <sddl.h>
#include <shlwapi.h>

#include <cwchar>
#include <new>
#include <vector>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/secure_wipe.h"
#include "common/wide.h"
#include "provider/class_factory.h"
#include "provider/com_guard.h"
#include "provider/field_table.h"
#include "provider/logon_builder.h"
#include "provider/lsa_negotiate.h"
#include "provider/provider.h"
#include "registration/provider_registration.h"
#include "provider/signature_counter.h"
#include "provider/tile_site.h"
#include "provider/tile_text.h"
#include "provider/u2f_watcher_key.h"

namespace ostrel {

namespace {

constexpr DWORD kComputerNameCapacity = 1000;

std::u16string ComputerName() {
  wchar_t name[kComputerNameCapacity] = {};
  DWORD size = kComputerNameCapacity;
  if (!GetComputerNameW(name, &size)) {
    OSTREL_REPORT_FAILURE("GetComputerNameW", GetLastError());
    return std::u16string();
  }
  return std::u16string(AsU16(name));
}

// A CoTaskMemAlloc copy of `text` in `*out`; E_OUTOFMEMORY when none.
HRESULT TaskMemCopy(const char16_t* text, LPWSTR* out) {
  const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  memcpy(copy, text, bytes);
  *out = copy;
  return S_OK;
}

void* TaskMemAllocate(size_t size) { return CoTaskMemAlloc(size); }

// The tile's credential events as the watcher's prompt relay calls them
// (on the watcher's thread, which the events interface allows: it is the
// host's asynchronous callback). The tile is held without a reference: the
// tile's UnAdvise and destructor detach the sink from the relay, which waits
// for a call under way, so the tile and the events outlive every call.
class HostPromptSink : public PromptSink {
 public:
  HostPromptSink(ICredentialProviderCredential* tile, ICredentialProviderCredentialEvents* events)
      : tile_(tile), events_(events) {
    events_->AddRef();
  }
  ~HostPromptSink() override { events_->Release(); }
  HostPromptSink(const HostPromptSink&) = delete;
  HostPromptSink& operator=(const HostPromptSink&) = delete;

  void ShowPrompt(bool keyPresent) override {
    const HRESULT result = events_->SetFieldString(tile_, kFieldPrompt, AsWide(TilePrompt(keyPresent)));
    if (FAILED(result)) OSTREL_REPORT_FAILURE("SetFieldString", result);
  }

 private:
  ICredentialProviderCredential* tile_;
  ICredentialProviderCredentialEvents* events_;
};

// The scenario's name in events.
const char16_t* ScenarioName(int scenario) {
  switch (scenario) {
    case CPUS_LOGON: return u"logon";
    case CPUS_UNLOCK_WORKSTATION: return u"unlock";
    case CPUS_CREDUI: return u"credentials dialog";
    default: return u"other";
  }
}

}  // namespace

MyCPC* MyCPC::Create(Origin origin, UserEntry entry) noexcept {
  try {
    return new MyCPC(std::move(origin), std::move(entry));
  } catch (...) {
    OSTREL_REPORT_EVENT("tile not created");
    return nullptr;
  }
}

MyCPC::MyCPC(Origin origin, UserEntry entry)
    : alive_(CurrentModuleUse().tiles),
      index_(origin.index),
      scenario_(origin.scenario),
      entry_(std::move(entry)),
      stamp_(std::move(origin.stamp)),
      claim_(origin.claim),
      layout_(origin.layout) {
  watcher_ = std::make_unique<KeyWatcher>(
      std::make_unique<U2FWatcherKey>(), entry_.recordBlob, entry_.recordLength,
      std::make_shared<TileSite>(MyCP::Instance().Channel(), index_, KindOfScenario(scenario_), stamp_, prompt_));
}

MyCPC::~MyCPC() {
  prompt_->Detach();  // waits for a prompt call that still uses this tile
  watcher_.reset();  // stops the thread (bounded wait) and closes the key
  if (credentialEvents_ != nullptr) credentialEvents_->Release();
  SecureWipe(entry_.passwordBlob.data(), entry_.passwordBlob.size());
  SecureWipe(entry_.recordBlob.data(), entry_.recordBlob.size());
}

HRESULT MyCPC::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderCredential) ||
      IsEqualIID(riid, IID_ICredentialProviderCredential2)) {
    AddRef();
    *object = static_cast<ICredentialProviderCredential2*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG MyCPC::AddRef() { return refs_.Add(); }

ULONG MyCPC::Release() {
  const ULONG count = refs_.Drop();
  if (count == 0) delete this;
  return count;
}

HRESULT MyCPC::Advise(ICredentialProviderCredentialEvents* pcpce) {
  return Guarded(__func__, [&] {
    prompt_->Detach();
    if (credentialEvents_ != nullptr) credentialEvents_->Release();
    credentialEvents_ = pcpce;
    if (credentialEvents_ != nullptr) {
      credentialEvents_->AddRef();
      prompt_->Attach(std::make_shared<HostPromptSink>(this, credentialEvents_));
    }
    return S_OK;
  });
}

HRESULT MyCPC::UnAdvise() {
  // After this the host's events are called no more: Detach waits for a
  // prompt the watcher is handing them right now.
  prompt_->Detach();
  if (credentialEvents_ != nullptr) credentialEvents_->Release();
  credentialEvents_ = nullptr;
  return S_OK;
}

HRESULT MyCPC::SetSelected(BOOL* pbAutoLogon) {
  return Guarded(__func__, [&] {
    if (pbAutoLogon != nullptr) *pbAutoLogon = FALSE;
    LogonChannel& channel = MyCP::Instance().Channel();
    if (channel.TakeDefault(index_)) return S_FALSE;
    // A tile holding a live touch asks to log on; the host may do so at once
    // or show its sign-in button first. Any other tile waits for a touch.
    selected_ = true;
    const bool confirmed = channel.Holds(claim_);
    if (confirmed) {
      watcher_->Stop();
    } else {
      watcher_->Start();
    }
    if (pbAutoLogon != nullptr) *pbAutoLogon = confirmed ? TRUE : FALSE;
    return S_OK;
  });
}

HRESULT MyCPC::SetDeselected() {
  return Guarded(__func__, [&] {
    selected_ = false;
    watcher_->Stop();
    MyCP::Instance().Channel().ClearDefault();
    return S_OK;
  });
}

HRESULT MyCPC::GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                             CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) {
  if (pcpfs == nullptr || pcpfis == nullptr) return E_POINTER;
  *pcpfs = dwFieldID == kFieldPrompt ? CPFS_DISPLAY_IN_SELECTED_TILE : CPFS_DISPLAY_IN_BOTH;
  *pcpfis = CPFIS_NONE;
  return S_OK;
}

HRESULT MyCPC::GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) {
  if (ppsz == nullptr) return E_POINTER;
  *ppsz = nullptr;
  return Guarded(__func__, [&] {
    switch (dwFieldID) {
      case kFieldImage:
        return TaskMemCopy(u"", ppsz);
      case kFieldTitle:
        return TaskMemCopy(TileTitle(entry_.domain, entry_.user, ComputerName()).c_str(), ppsz);
      case kFieldPrompt: {
        // What the watcher or the attach scan last saw: looking for the key
        // here could hold the host's thread for seconds (the key service).
        const bool present = CurrentKeyPresence().Present(KindOfScenario(scenario_));
        prompt_->Shown(present);
        return TaskMemCopy(TilePrompt(present), ppsz);
      }
      case kFieldSubmit:
        return TaskMemCopy(u"Submit", ppsz);
      default:
        return E_INVALIDARG;
    }
  });
}

HRESULT MyCPC::GetBitmapValue(DWORD /*dwFieldID*/, HBITMAP* phbmp) {
  if (phbmp == nullptr) return E_POINTER;
  *phbmp = LoadBitmapW(ModuleInstance(), L"LOGIN");
  if (*phbmp == nullptr) {
    const DWORD error = GetLastError();
    OSTREL_REPORT_FAILURE("LoadBitmapW", error);
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return S_OK;
}

HRESULT MyCPC::GetCheckboxValue(DWORD /*dwFieldID*/, BOOL* pbChecked, LPWSTR* ppszLabel) {
  if (pbChecked == nullptr || ppszLabel == nullptr) return E_POINTER;
  *ppszLabel = nullptr;
  *pbChecked = FALSE;
  return TaskMemCopy(u"CheckBox", ppszLabel);
}

HRESULT MyCPC::GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) {
  if (pdwAdjacentTo == nullptr) return E_POINTER;
  if (dwFieldID != kFieldSubmit) return E_INVALIDARG;
  *pdwAdjacentTo = kFieldPrompt;
  return S_OK;
}

HRESULT MyCPC::GetComboBoxValueCount(DWORD /*dwFieldID*/, DWORD* pcItems, DWORD* pdwSelectedItem) {
  if (pcItems == nullptr || pdwSelectedItem == nullptr) return E_POINTER;
  *pcItems = 0;
  *pdwSelectedItem = 0;
  return S_OK;
}

HRESULT MyCPC::GetComboBoxValueAt(DWORD, DWORD, LPWSTR* ppszItem) {
  if (ppszItem != nullptr) *ppszItem = nullptr;
  return E_NOTIMPL;
}

HRESULT MyCPC::SetStringValue(DWORD, LPCWSTR) { return S_OK; }
HRESULT MyCPC::SetCheckboxValue(DWORD, BOOL) { return S_OK; }
HRESULT MyCPC::SetComboBoxSelectedValue(DWORD, DWORD) { return S_OK; }
HRESULT MyCPC::CommandLinkClicked(DWORD) { return S_OK; }

void MyCPC::ListenAgain() {
  if (selected_) watcher_->Start();  // no-op while a thread of this tile runs
}

void MyCPC::Refuse(const char16_t* text, CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response,
                   LPWSTR* statusText, CREDENTIAL_PROVIDER_STATUS_ICON* icon, CREDENTIAL_PROVIDER_STATUS_ICON shown) {
  *response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  if (statusText != nullptr && *statusText == nullptr) TaskMemCopy(text, statusText);
  if (icon != nullptr) *icon = shown;
}

HRESULT MyCPC::GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs, LPWSTR* ppszOptionalStatusText,
                                CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) {
  // Every output is set before anything can fail.
  if (ppszOptionalStatusText != nullptr) *ppszOptionalStatusText = nullptr;
  if (pcpsiOptionalStatusIcon != nullptr) *pcpsiOptionalStatusIcon = CPSI_NONE;
  if (pcpgsr != nullptr) *pcpgsr = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  if (pcpcs != nullptr) *pcpcs = CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION{};
  if (pcpgsr == nullptr || pcpcs == nullptr) return E_POINTER;
  // Whatever the outcome (a refusal, a logon that LSA may still reject, a
  // failure), the claim is spent: a selected tile listens for a new touch.
  struct ListenAfter {
    MyCPC* tile;
    ~ListenAfter() {
      try {
        tile->ListenAgain();
      } catch (...) {
        OSTREL_REPORT_EVENT("watcher not restarted after serialization");
      }
    }
  } listenAfter{this};
  return Guarded(__func__, [&] {
    // Only a touch confirmed for this entry, in this users file, lets the
    // password out; the claim is spent here whatever follows. The host calls
    // this for the auto-logon its watcher asked for, but also for its own
    // sign-in or OK button, with no touch behind it.
    uint32_t answerCounter = 0;
    const CredentialKind kind = KindOfScenario(scenario_);
    const ClaimVerdict claim =
        MyCP::Instance().Channel().Consume(claim_, StampUsersFile(kind), &answerCounter);
    claim_ = 0;
    if (claim != ClaimVerdict::kGranted) {
      OSTREL_REPORT_EVENT(ClaimVerdictText(claim));
      Refuse(TilePrompt(CurrentKeyPresence().Present(kind)), pcpgsr, ppszOptionalStatusText,
             pcpsiOptionalStatusIcon, CPSI_WARNING);
      return S_OK;
    }
    // A key answer whose counter did not move on comes from a copy of the
    // key (or is a replay): nothing is handed over.
    const CounterVerdict verdict = CheckSignatureCounter(entry_.hasCounter, entry_.counter, answerCounter);
    if (verdict == CounterVerdict::kRefuse) {
      OSTREL_REPORT_EVENT("signature counter went backwards; the key may have been copied; logon refused");
      RaiseEvent(EventId::kKeyAnswerRejected,
                 {u"the signature counter of " + entry_.user + u"'s key went backwards; the key may have been copied"});
      Refuse(kCounterWentBackText, pcpgsr, ppszOptionalStatusText, pcpsiOptionalStatusIcon, CPSI_ERROR);
      return S_OK;
    }
    const LogonMessageType type =
        scenario_ == CPUS_UNLOCK_WORKSTATION ? LogonMessageType::kWorkstationUnlock : LogonMessageType::kInteractive;
    uint8_t* block = nullptr;
    size_t size = 0;
    switch (BuildPackedLogon(type, entry_.domain, entry_.user, entry_.passwordBlob, ComputerName(),
                             TaskMemAllocate, &block, &size, layout_)) {
      case LogonBuildResult::kPacked:
        break;
      case LogonBuildResult::kPasswordUnreadable:
        // No logon attempt with an empty password: it would count toward
        // the account's lockout and blame the wrong cause.
        OSTREL_REPORT_EVENT("stored password does not open");
        RaiseEvent(EventId::kPasswordUnreadable,
                   {entry_.domain, entry_.user, kind == CredentialKind::Local ? u"Local" : u"Remote"});
        Refuse(kUnreadablePasswordText, pcpgsr, ppszOptionalStatusText, pcpsiOptionalStatusIcon, CPSI_ERROR);
        return S_OK;
      case LogonBuildResult::kTooLong:
        OSTREL_REPORT_EVENT("an account string is too long to pack");
        return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
      case LogonBuildResult::kNoMemory:
        return E_OUTOFMEMORY;
    }
    ULONG package = 0;
    const HRESULT lookup = LookupNegotiatePackage(&package);
    if (FAILED(lookup)) {
      // The block never reaches the host, so it is wiped and freed here.
      OSTREL_REPORT_FAILURE("LookupNegotiatePackage", lookup);
      SecureWipe(block, size);
      CoTaskMemFree(block);
      return lookup;
    }
    pcpcs->ulAuthenticationPackage = package;
    pcpcs->clsidCredentialProvider = kProviderClassId;
    pcpcs->cbSerialization = static_cast<ULONG>(size);
    pcpcs->rgbSerialization = block;
    *pcpgsr = CPGSR_RETURN_CREDENTIAL_FINISHED;
    // Remembered before the logon goes on, so the same answer (or a copy's)
    // cannot serve twice. A busy or unwritable file costs only the record of
    // this counter: the logon goes on (RecordSignatureCounter waits 100 ms at
    // most and never leaves a partial file).
    if (verdict == CounterVerdict::kAccept) {
      const CounterWrite written =
          RecordSignatureCounter(kind, static_cast<size_t>(index_), entry_.recordBlob, answerCounter);
      if (written != CounterWrite::kWritten && written != CounterWrite::kNotHigher) {
        OSTREL_REPORT_FAILURE("RecordSignatureCounter", static_cast<int>(written));
      }
    }
    RaiseEvent(EventId::kKeyLogon, {entry_.domain.empty() ? ComputerName() : entry_.domain, entry_.user,
                                    ScenarioName(scenario_)});
    return S_OK;
  });
}

HRESULT MyCPC::ReportResult(LONG, LONG, LPWSTR* ppszOptionalStatusText,
                            CREDENTIAL_PROVIDER_STATUS_ICON* /*pcpsiOptionalStatusIcon*/) {
  if (ppszOptionalStatusText != nullptr) *ppszOptionalStatusText = nullptr;
  return E_NOTIMPL;
}

HRESULT MyCPC::GetUserSid(LPWSTR* sid) {
  if (sid == nullptr) return E_POINTER;
  *sid = nullptr;
  return Guarded(__func__, [&] {
    // The account with its domain: a bare name is looked up among the
    // well-known, local and then domain accounts, and may name another one.
    // An entry without a domain is an account of this computer.
    const std::u16string domainPart = entry_.domain.empty() ? ComputerName() : entry_.domain;
    if (domainPart.empty()) return S_FALSE;
    const std::u16string qualified = domainPart + u"\\" + entry_.user;
    const wchar_t* account = AsWide(qualified);
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, account, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return S_FALSE;
    std::vector<BYTE> sidBuffer(sidSize + 100, 0);
    std::vector<wchar_t> domain(domainSize + 100, 0);
    sidSize = static_cast<DWORD>(sidBuffer.size());
    domainSize = static_cast<DWORD>(domain.size());
    if (!LookupAccountNameW(nullptr, account, sidBuffer.data(), &sidSize, domain.data(), &domainSize, &use)) {
      return S_FALSE;
    }
    if (use != SidTypeUser) return S_FALSE;  // a group or alias of that name is no tile's user
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sidBuffer.data(), &text) || text == nullptr) return S_FALSE;
    const HRESULT copied = SHStrDupW(text, sid);
    LocalFree(text);
    if (FAILED(copied) || *sid == nullptr || **sid == L'\0') {
      CoTaskMemFree(*sid);
      *sid = nullptr;
      return S_FALSE;
    }
    return S_OK;
  });
}

}  // namespace ostrel
