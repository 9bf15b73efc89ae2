// A tile's watcher site: the users file of the tile's scenario for finding
// the key, the store's unprotection for the record, and the provider's
// channel for notifications and the touch's confirmation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/key_presence.h"
#include "provider/key_watcher.h"
#include "provider/logon_channel.h"
#include "provider/users_file_stamp.h"
#include "store/credential_kind.h"

namespace ostrel {

// The key to talk to for `kind`'s scenario: the attached devices, with the
// preferred key stored in that kind's users file first; the keys the key
// service sees once this process was refused a key of its own. May take
// seconds (the key service): never on the host's thread.
std::u16string FindKeyPathFor(CredentialKind kind) noexcept;

class TileSite : public WatcherSite {
 public:
  // `channel` outlives every site (it belongs to the provider singleton);
  // `stamp` is the users file's as the tile's entry was read from it;
  // `prompt` carries the tile's prompt to its host.
  TileSite(LogonChannel& channel, int32_t index, CredentialKind kind, UsersFileStamp stamp,
           std::shared_ptr<PromptRelay> prompt)
      : channel_(channel), index_(index), kind_(kind), stamp_(std::move(stamp)), prompt_(std::move(prompt)) {}

  std::u16string FindKeyPath() override;
  bool UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) override;
  void Notify(bool autoLogon) override;
  void NotifyConfirmed(uint32_t counter) override;
  void KeyProbed() override;
  // Looks again, so that the prompt follows what this process can reach (a
  // refused open switches later lookups to the key service).
  void KeyUnusable() override;

 private:
  LogonChannel& channel_;
  int32_t index_;
  CredentialKind kind_;
  UsersFileStamp stamp_;
  std::shared_ptr<PromptRelay> prompt_;
};

}  // namespace ostrel
