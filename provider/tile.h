// MyCPC: one tile, one entry of the scenario's users file. It shows the tile
// bitmap, the account and a prompt; while selected its key watcher waits for
// the entry's key. GetSerialization hands Windows the entry's account and
// password as a packed interactive logon for "Negotiate" only when the tile
// holds a claim on a touch its watcher (or a watcher of an earlier tile for
// the same entry) verified (logon_channel.h); any other call is answered
// with no credential and a prompt to touch the key.
#pragma once

#include <memory>

#include "provider/credential_provider_interfaces.h"
#include "provider/key_presence.h"
#include "provider/key_watcher.h"
#include "provider/logon_packing.h"
#include "provider/users_file_stamp.h"
#include "provider/module_use.h"
#include "provider/ref_count.h"
#include "store/users_store.h"

namespace ostrel {

class MyCPC final : public ICredentialProviderCredential2 {
 public:
  // How a tile is made: its entry, the users file's stamp when the entry was
  // read, its claim on a confirmed touch (0: none) and the layout of the
  // logon its caller reads.
  struct Origin {
    int32_t index;
    int scenario;
    UsersFileStamp stamp;
    uint64_t claim;
    LogonLayout layout;
  };

  // A new tile for `entry`, with one reference for the caller; null when
  // memory runs out.
  static MyCPC* Create(Origin origin, UserEntry entry) noexcept;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ICredentialProviderCredential
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents* pcpce) override;
  HRESULT STDMETHODCALLTYPE UnAdvise() override;
  HRESULT STDMETHODCALLTYPE SetSelected(BOOL* pbAutoLogon) override;
  HRESULT STDMETHODCALLTYPE SetDeselected() override;
  HRESULT STDMETHODCALLTYPE GetFieldState(DWORD dwFieldID, CREDENTIAL_PROVIDER_FIELD_STATE* pcpfs,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE* pcpfis) override;
  HRESULT STDMETHODCALLTYPE GetStringValue(DWORD dwFieldID, LPWSTR* ppsz) override;
  HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD dwFieldID, HBITMAP* phbmp) override;
  HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD dwFieldID, BOOL* pbChecked, LPWSTR* ppszLabel) override;
  HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD dwFieldID, DWORD* pdwAdjacentTo) override;
  HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD dwFieldID, DWORD* pcItems, DWORD* pdwSelectedItem) override;
  HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD dwFieldID, DWORD dwItem, LPWSTR* ppszItem) override;
  HRESULT STDMETHODCALLTYPE SetStringValue(DWORD dwFieldID, LPCWSTR psz) override;
  HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD dwFieldID, BOOL bChecked) override;
  HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD dwFieldID, DWORD dwSelectedItem) override;
  HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD dwFieldID) override;
  HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* pcpgsr,
                                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* pcpcs,
                                             LPWSTR* ppszOptionalStatusText,
                                             CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;
  HRESULT STDMETHODCALLTYPE ReportResult(LONG ntsStatus, LONG ntsSubstatus, LPWSTR* ppszOptionalStatusText,
                                         CREDENTIAL_PROVIDER_STATUS_ICON* pcpsiOptionalStatusIcon) override;

  // ICredentialProviderCredential2
  HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR* sid) override;

 private:
  MyCPC(Origin origin, UserEntry entry);
  ~MyCPC();

  // The serialization request's outcome is known: a selected tile waits for
  // the next touch again (its watcher stopped while it held a claim).
  void ListenAgain();

  // Answers a serialization request with no credential.
  void Refuse(const char16_t* text, CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE* response, LPWSTR* statusText,
              CREDENTIAL_PROVIDER_STATUS_ICON* icon, CREDENTIAL_PROVIDER_STATUS_ICON shown);

  ModuleUseToken alive_;
  RefCount refs_{1};
  int32_t index_;
  int scenario_;
  UserEntry entry_;
  UsersFileStamp stamp_;
  uint64_t claim_;
  LogonLayout layout_;
  // Between SetSelected and SetDeselected: the watcher runs whenever the
  // tile holds no live claim, so a spent, voided or expired one never
  // leaves the selected tile deaf to the next touch.
  bool selected_ = false;
  ICredentialProviderCredentialEvents* credentialEvents_ = nullptr;
  std::shared_ptr<PromptRelay> prompt_ = std::make_shared<PromptRelay>();
  std::unique_ptr<KeyWatcher> watcher_;
};

}  // namespace ostrel
