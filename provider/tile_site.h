// A tile's watcher site: the users file of the tile's scenario for finding
// the key, the store's unprotection for the record, and the provider's
// channel for notifications.
#pragma once

#include <cstdint>
#include <string>

#include "provider/key_watcher.h"
#include "provider/logon_channel.h"
#include "store/credential_kind.h"

namespace ostrel {

// The key to talk to for `kind`'s scenario: the attached devices, with the
// preferred key stored in that kind's users file first; the keys the key
// service sees once this process was refused a key of its own.
std::u16string FindKeyPathFor(CredentialKind kind) noexcept;

class TileSite : public WatcherSite {
 public:
  // `channel` outlives every site (it belongs to the provider singleton).
  TileSite(LogonChannel& channel, int32_t index, CredentialKind kind)
      : channel_(channel), index_(index), kind_(kind) {}

  std::u16string FindKeyPath() override;
  bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) override;
  void Notify(bool autoLogon) override;
  void NotifyConfirmed(uint32_t counter) override;
  void KeyProbed() override;

 private:
  LogonChannel& channel_;
  int32_t index_;
  CredentialKind kind_;
};

}  // namespace ostrel
