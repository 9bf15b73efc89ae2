#include "provider/hostsim/logon_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "provider/ref_count.h"
#include "registration/provider_registration.h"

namespace hostsim {

using namespace ostrel;

std::string Hex(HRESULT value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("host: ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(args);
}

constexpr UINT_PTR kAdviseContext = 0x0C0FFEE;

}  // namespace

// The host's credential events: held by the tiles; records the strings they
// push (from any thread, as the interface allows).
class TileEventsSink final : public ICredentialProviderCredentialEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderCredentialEvents)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = refs_.Drop();
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD,
                                          CREDENTIAL_PROVIDER_FIELD_STATE) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential*, DWORD field, LPCWSTR text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (field == 2 && text != nullptr) pushed_ = text;
    return S_OK;
  }
  std::wstring Pushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushed_;
  }
  HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* owner) override {
    if (owner != nullptr) *owner = nullptr;
    return S_OK;
  }

 private:
  ostrel::RefCount refs_{1};
  std::mutex mutex_;
  std::wstring pushed_;
};

// The host's provider events: queues each CredentialsChanged for the host's
// own thread. Lives until its last reference goes, so a watcher that still
// holds it after the host has ended calls into valid memory.
class EventsSink final : public ICredentialProviderEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICredentialProviderEvents)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = refs_.Drop();
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context != kAdviseContext) wrongContext_ = true;
    ++pending_;
    changed_.notify_all();
    return S_OK;
  }

  // Waits until a notification is queued or `until` passes; takes it.
  bool Take(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, until, [this] { return pending_ > 0; })) return false;
    --pending_;
    return true;
  }
  bool wrongContext() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrongContext_;
  }

 private:
  ostrel::RefCount refs_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
  bool wrongContext_ = false;
};

LogonHost::LogonHost() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  sink_ = new EventsSink();
  tileEvents_ = new TileEventsSink();
}

LogonHost::~LogonHost() {
  End();
  if (sink_ != nullptr) sink_->Release();
  if (tileEvents_ != nullptr) tileEvents_->Release();
  CoUninitialize();
}

bool LogonHost::Load(const std::wstring& dllPath) {
  module_ = LoadLibraryW(dllPath.c_str());
  if (module_ == nullptr) {
    Say("LoadLibraryW(%s) failed, error %lu", Narrow(dllPath).c_str(), GetLastError());
    return false;
  }
  using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto getClassObject =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    Say("no DllGetClassObject");
    return false;
  }
  HRESULT result = getClassObject(kProviderClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory_));
  Say("DllGetClassObject -> %s", Hex(result).c_str());
  if (FAILED(result)) return false;
  result = factory_->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void**>(&provider_));
  Say("CreateInstance(ICredentialProvider) -> %s", Hex(result).c_str());
  return SUCCEEDED(result);
}

bool LogonHost::Begin(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario) {
  HRESULT result = provider_->SetUsageScenario(scenario, 0);
  Say("SetUsageScenario(%d) -> %s", scenario, Hex(result).c_str());
  if (FAILED(result)) return false;
  result = provider_->Advise(sink_, kAdviseContext);
  Say("Advise -> %s", Hex(result).c_str());
  DWORD fields = 0;
  provider_->GetFieldDescriptorCount(&fields);
  for (DWORD i = 0; i < fields; ++i) {
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
    result = provider_->GetFieldDescriptorAt(i, &descriptor);
    if (SUCCEEDED(result) && descriptor != nullptr) {
      Say("field %lu type %d label \"%s\"", descriptor->dwFieldID, descriptor->cpft,
          Narrow(descriptor->pszLabel != nullptr ? descriptor->pszLabel : L"").c_str());
      CoTaskMemFree(descriptor->pszLabel);
      CoTaskMemFree(descriptor);
    }
  }
  Enumerate();
  return true;
}

void LogonHost::Enumerate() {
  if (deselectOnEnumerate_ && selected_ >= 0 && static_cast<size_t>(selected_) < tiles_.size()) {
    const HRESULT left = tiles_[selected_]->SetDeselected();
    Say("SetDeselected(tile %ld, before counting again) -> %s", selected_, Hex(left).c_str());
  }
  selected_ = -1;
  signInShown_ = false;
  DWORD count = 0, defaultIndex = 0;
  BOOL autoLogon = FALSE;
  const HRESULT result = provider_->GetCredentialCount(&count, &defaultIndex, &autoLogon);
  Say("GetCredentialCount -> %s count %lu default %ld auto-logon %d", Hex(result).c_str(), count,
      static_cast<long>(defaultIndex), autoLogon);
  if (FAILED(result)) return;
  lastAutoLogon_ = autoLogon != FALSE;
  lastDefault_ = defaultIndex == CREDENTIAL_PROVIDER_NO_DEFAULT ? -1 : static_cast<long>(defaultIndex);
  std::vector<ICredentialProviderCredential*> fresh;
  for (DWORD i = 0; i < count; ++i) {
    ICredentialProviderCredential* tile = nullptr;
    const HRESULT got = provider_->GetCredentialAt(i, &tile);
    if (FAILED(got) || tile == nullptr) {
      Say("GetCredentialAt(%lu) -> %s", i, Hex(got).c_str());
      continue;
    }
    tile->Advise(tileEvents_);
    fresh.push_back(tile);
  }
  ReleaseTiles();
  tiles_ = fresh;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    Say("tile %u \"%s\" prompt \"%s\"", static_cast<unsigned>(i), Narrow(Title(i)).c_str(), Narrow(Prompt(i)).c_str());
  }
  if (defaultIndex == CREDENTIAL_PROVIDER_NO_DEFAULT || defaultIndex >= tiles_.size()) return;
  if (autoLogon && !deferAutoLogon_) {
    Serialize(defaultIndex);
    return;
  }
  SelectDefault(defaultIndex);
}

void LogonHost::SelectDefault(size_t index) {
  BOOL tileAutoLogon = FALSE;
  const HRESULT selected = tiles_[index]->SetSelected(&tileAutoLogon);
  Say("SetSelected(default %u) -> %s auto-logon %d", static_cast<unsigned>(index), Hex(selected).c_str(),
      tileAutoLogon);
  if (selected == S_OK) selected_ = static_cast<long>(index);
  if (selected != S_OK || !tileAutoLogon) return;
  if (deferAutoLogon_) {
    signInShown_ = true;
    Say("auto-logon deferred: the sign-in button shows");
    return;
  }
  Serialize(index);
}

void LogonHost::Submit(size_t index) {
  if (index >= tiles_.size()) return;
  Say("button pressed on tile %u", static_cast<unsigned>(index));
  Serialize(index);
}

bool LogonHost::Restart(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD flags) {
  ReleaseTiles();
  HRESULT result = provider_->UnAdvise();
  Say("UnAdvise -> %s", Hex(result).c_str());
  result = provider_->SetUsageScenario(scenario, flags);
  Say("SetUsageScenario(%d, 0x%lX) -> %s", scenario, flags, Hex(result).c_str());
  if (FAILED(result)) return false;
  result = provider_->Advise(sink_, kAdviseContext);
  Say("Advise -> %s", Hex(result).c_str());
  Enumerate();
  return true;
}

void LogonHost::AdvanceClock(long ms) {
  using AdvanceHook = void(__stdcall*)(long);
  auto hook =
      reinterpret_cast<AdvanceHook>(reinterpret_cast<void*>(GetProcAddress(module_, "OstrelTestAdvanceClock")));
  if (hook != nullptr) hook(ms);
  Say("the module's clock moved %ld ms ahead", ms);
}

std::wstring LogonHost::PushedPrompt() { return tileEvents_->Pushed(); }

void LogonHost::Serialize(size_t index) {
  SerializationResult outcome;
  outcome.asked = true;
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization = {};
  LPWSTR status = nullptr;
  outcome.result = tiles_[index]->GetSerialization(&outcome.response, &serialization, &status, &outcome.icon);
  outcome.at = Clock::now();
  outcome.package = serialization.ulAuthenticationPackage;
  outcome.clsid = serialization.clsidCredentialProvider;
  if (serialization.rgbSerialization != nullptr) {
    outcome.block.assign(serialization.rgbSerialization,
                         serialization.rgbSerialization + serialization.cbSerialization);
    SecureZeroMemory(serialization.rgbSerialization, serialization.cbSerialization);
    CoTaskMemFree(serialization.rgbSerialization);
  }
  if (status != nullptr) {
    outcome.statusText = status;
    CoTaskMemFree(status);
  }
  Say("GetSerialization(tile %u) -> %s response %d size %lu package %lu", static_cast<unsigned>(index), Hex(outcome.result).c_str(),
      outcome.response, serialization.cbSerialization, serialization.ulAuthenticationPackage);
  if (!outcome.statusText.empty()) Say("status text \"%s\"", Narrow(outcome.statusText).c_str());
  serialization_ = outcome;
}

HRESULT LogonHost::Select(size_t index) {
  if (index >= tiles_.size()) return E_INVALIDARG;
  BOOL autoLogon = FALSE;
  const HRESULT result = tiles_[index]->SetSelected(&autoLogon);
  Say("SetSelected(tile %u) -> %s auto-logon %d", static_cast<unsigned>(index), Hex(result).c_str(), autoLogon);
  if (result == S_OK) selected_ = static_cast<long>(index);
  if (result == S_OK && autoLogon) Serialize(index);
  return result;
}

HRESULT LogonHost::Deselect(size_t index) {
  if (index >= tiles_.size()) return E_INVALIDARG;
  const HRESULT result = tiles_[index]->SetDeselected();
  Say("SetDeselected(tile %u) -> %s", static_cast<unsigned>(index), Hex(result).c_str());
  if (selected_ == static_cast<long>(index)) selected_ = -1;
  return result;
}

bool LogonHost::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // Conditions may change without a notification (a watcher ending), so
    // they are looked at again every few milliseconds.
    const Clock::time_point slice = std::min(until, Clock::now() + std::chrono::milliseconds(10));
    if (!sink_->Take(slice)) {
      if (Clock::now() >= until) return done();
      continue;
    }
    ++notifications_;
    if (sink_->wrongContext()) Say("CredentialsChanged with a wrong advise context");
    Say("CredentialsChanged #%d", notifications_);
    Enumerate();
    autoLogonSeen_.push_back(lastAutoLogon_);
  }
  return true;
}

void LogonHost::RunFor(uint32_t ms) {
  RunUntil([] { return false; }, ms);
}

std::wstring LogonHost::Prompt(size_t index) {
  LPWSTR text = nullptr;
  std::wstring out;
  if (index < tiles_.size() && SUCCEEDED(tiles_[index]->GetStringValue(2, &text)) && text != nullptr) {
    out = text;
    CoTaskMemFree(text);
  }
  return out;
}

std::wstring LogonHost::Title(size_t index) {
  LPWSTR text = nullptr;
  std::wstring out;
  if (index < tiles_.size() && SUCCEEDED(tiles_[index]->GetStringValue(1, &text)) && text != nullptr) {
    out = text;
    CoTaskMemFree(text);
  }
  return out;
}

void LogonHost::ReleaseTiles() {
  for (ICredentialProviderCredential* tile : tiles_) {
    tile->UnAdvise();
    tile->Release();
  }
  if (!tiles_.empty()) Say("released %u tiles", static_cast<unsigned>(tiles_.size()));
  tiles_.clear();
  selected_ = -1;
}

void LogonHost::End() {
  ReleaseTiles();
  if (provider_ != nullptr) {
    provider_->UnAdvise();
    provider_->Release();
    provider_ = nullptr;
    Say("provider released");
  }
  if (factory_ != nullptr) {
    factory_->Release();
    factory_ = nullptr;
  }
}

HRESULT LogonHost::CanUnloadNow() {
  using CanUnload = HRESULT(__stdcall*)();
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
  return canUnload != nullptr ? canUnload() : E_FAIL;
}

ModuleUseCounts LogonHost::Use() {
  ModuleUseCounts counts;
  using UseHook = void(__stdcall*)(long*, long*, long*);
  auto hook = reinterpret_cast<UseHook>(reinterpret_cast<void*>(GetProcAddress(module_, "OstrelTestModuleUse")));
  if (hook != nullptr) hook(&counts.tiles, &counts.watchers, &counts.openDevices);
  return counts;
}

}  // namespace hostsim
