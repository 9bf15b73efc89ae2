// The attach scan's site: the scenario's users file for the key and the
// entries, the store's unprotection, the module's watcher count and the
// provider's channel.
#pragma once

#include "provider/attach_scan.h"
#include "provider/logon_channel.h"
#include "store/credential_kind.h"

namespace ostrel {

class ProviderScanSite : public ScanSite {
 public:
  // `channel` outlives the site (it belongs to the provider singleton).
  ProviderScanSite(LogonChannel& channel, CredentialKind kind) : channel_(channel), kind_(kind) {}

  std::u16string FindKeyPath() override;
  std::vector<ScanEntry> Entries() override;
  bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) override;
  bool WatcherBusy() override;
  int32_t CurrentDefault() override;
  void Announce(int32_t index) override;

 private:
  LogonChannel& channel_;
  CredentialKind kind_;
};

}  // namespace ostrel
