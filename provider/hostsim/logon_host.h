// The logon user interface's side of the credential provider conversation,
// played by a test program: loads ostrelcp.dll, takes the provider from its
// class factory, advises its own events sink, reads the field descriptors,
// enumerates tiles, selects the default tile, enumerates again on every
// CredentialsChanged (on this, the host's apartment thread, never on the
// thread that raised it), asks the default tile for its serialization when
// auto-logon is reported, and releases the tiles of the last enumeration.
// It can also play what Windows does besides: leave the selected tile
// (SetDeselected) before it counts again, defer an auto-logon behind its own
// sign-in button (selection first, serialization only when the button is
// pressed), and submit any tile with the credentials dialog's OK button.
// Every step is printed ("host: ...") so a failing run can be read.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "provider/credential_provider_interfaces.h"

namespace hostsim {

using Clock = std::chrono::steady_clock;

// What the module reports about its users (test builds export this).
struct ModuleUseCounts {
  long tiles = -1;
  long watchers = -1;
  long openDevices = -1;
};

// The outcome of one GetSerialization.
struct SerializationResult {
  bool asked = false;
  HRESULT result = E_FAIL;
  ostrel::CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = ostrel::CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  ULONG package = 0;
  GUID clsid = {};
  std::vector<uint8_t> block;
  std::wstring statusText;
  ostrel::CREDENTIAL_PROVIDER_STATUS_ICON icon = ostrel::CPSI_NONE;
  Clock::time_point at;
};

class EventsSink;
class TileEventsSink;

class LogonHost {
 public:
  LogonHost();
  ~LogonHost();
  LogonHost(const LogonHost&) = delete;
  LogonHost& operator=(const LogonHost&) = delete;

  // Loads the module and takes the provider from its factory.
  bool Load(const std::wstring& dllPath);
  // SetUsageScenario, Advise, the field descriptors and a first enumeration.
  bool Begin(ostrel::CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario);

  // The user clicks tile `index` of the current enumeration.
  HRESULT Select(size_t index);
  // The user leaves tile `index`.
  HRESULT Deselect(size_t index);

  // The dialog's OK button, or the sign-in button shown for a deferred
  // auto-logon: GetSerialization on tile `index`.
  void Submit(size_t index);
  // Re-enumerations deselect the selected tile before counting again.
  void DeselectOnEnumerate(bool on) { deselectOnEnumerate_ = on; }
  // An auto-logon is deferred: the default tile is selected, and when it
  // answers auto-logon the sign-in button shows instead of a serialization.
  void DeferAutoLogon(bool on) { deferAutoLogon_ = on; }
  bool signInShown() const { return signInShown_; }
  // UnAdvise, then SetUsageScenario(`scenario`, `flags`), Advise and an
  // enumeration: the next use of the same provider object.
  bool Restart(ostrel::CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD flags = 0);
  // Moves the module's confirmation clock ahead (test builds' hook).
  void AdvanceClock(long ms);
  // The last prompt a tile pushed through its credential events.
  std::wstring PushedPrompt();

  // Handles notifications until `done` holds or `timeoutMs` has passed;
  // returns whether `done` held.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs);
  // Handles notifications for `ms` milliseconds.
  void RunFor(uint32_t ms);

  std::wstring Prompt(size_t index);
  std::wstring Title(size_t index);
  size_t TileCount() const { return tiles_.size(); }

  // Drops the tiles of the last enumeration (UnAdvise and Release).
  void ReleaseTiles();
  // UnAdvise, then the provider's and the factory's references.
  void End();

  HRESULT CanUnloadNow();
  ModuleUseCounts Use();

  int notifications() const { return notifications_; }
  // The auto-logon flag reported by each enumeration that followed a notification.
  const std::vector<bool>& autoLogonSeen() const { return autoLogonSeen_; }
  const SerializationResult& serialization() const { return serialization_; }
  // The default tile reported by the last enumeration (-1 for none).
  long lastDefault() const { return lastDefault_; }
  void ForgetSerialization() { serialization_ = SerializationResult(); }

 private:
  void Enumerate();
  void Serialize(size_t index);

  friend class EventsSink;
  void SelectDefault(size_t index);

  HMODULE module_ = nullptr;
  IClassFactory* factory_ = nullptr;
  ostrel::ICredentialProvider* provider_ = nullptr;
  EventsSink* sink_ = nullptr;
  std::vector<ostrel::ICredentialProviderCredential*> tiles_;
  TileEventsSink* tileEvents_ = nullptr;

  long selected_ = -1;  // the tile whose selection answered S_OK
  bool deselectOnEnumerate_ = false;
  bool deferAutoLogon_ = false;
  bool signInShown_ = false;
  int notifications_ = 0;
  std::vector<bool> autoLogonSeen_;
  bool lastAutoLogon_ = false;
  long lastDefault_ = -1;
  SerializationResult serialization_;
};

// "0x%08lX" of an HRESULT.
std::string Hex(HRESULT value);
// UTF-8 form of a wide text, for printing.
std::string Narrow(const std::wstring& text);

}  // namespace hostsim
