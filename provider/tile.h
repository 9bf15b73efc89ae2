// MyCPC: one tile, one entry of the scenario's users file. It shows the tile
// bitmap, the account and a prompt; while selected its key watcher waits for
// the entry's key; GetSerialization hands Windows the entry's account and
// password as a packed interactive logon for "Negotiate".
#pragma once

#include <memory>

#include "provider/credential_provider_interfaces.h"
#include "provider/key_watcher.h"
#include "provider/module_use.h"
#include "provider/ref_count.h"
#include "store/users_store.h"

namespace ostrel {

class MyCPC final : public ICredentialProviderCredential2 {
 public:
  // A new tile for the entry at `index`, with one reference for the caller;
  // null when memory runs out.
  static MyCPC* Create(int32_t index, int scenario, UserEntry entry) noexcept;

  // Created as the default with auto-logon: its selection answers auto-logon.
  // `signatureCounter` is the counter of the key answer behind the request,
  // checked against the entry's stored one before anything is serialized.
  void MarkAutoLogon(uint32_t signatureCounter = 0) noexcept {
    autoLogonTile_ = true;
    signatureCounter_ = signatureCounter;
  }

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
  MyCPC(int32_t index, int scenario, UserEntry entry);
  ~MyCPC();

  ModuleUseToken alive_;
  RefCount refs_{1};
  int32_t index_;
  int scenario_;
  UserEntry entry_;
  bool autoLogonTile_ = false;
  uint32_t signatureCounter_ = 0;
  ICredentialProviderCredentialEvents* credentialEvents_ = nullptr;
  std::unique_ptr<KeyWatcher> watcher_;
};

}  // namespace ostrel
