#include "provider/tile_site.h"

#include "key/discovery.h"
#include "key/fallback_port.h"
#include "provider/attach_scan.h"
#include "store/secret_protection.h"
#include "store/users_store.h"

namespace ostrel {

KeyPresence& CurrentKeyPresence() noexcept {
  static KeyPresence presence;
  return presence;
}

std::u16string FindKeyPathFor(CredentialKind kind) noexcept {
  return FindReachableKeyPath([kind] { return ReadPreferredKey(kind); });
}

std::u16string TileSite::FindKeyPath() {
  std::u16string path;
  {
    // Waits for an attach scan's exchanges to end, so that the opening of
    // the key that may follow does not cut them off.
    std::lock_guard<std::mutex> keyUse(KeyUseLock());
    path = FindKeyPathFor(kind_);
  }
  CurrentKeyPresence().Record(kind_, !path.empty());
  if (prompt_) prompt_->Update(!path.empty());
  return path;
}

void TileSite::KeyUnusable() { FindKeyPath(); }

void TileSite::KeyProbed() { CurrentAttachmentLog().MarkAsked(index_); }

bool TileSite::UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) {
  return UnprotectSecret(blob.data(), blob.size(), record, length);
}

void TileSite::Notify(bool autoLogon) { channel_.Announce(index_, autoLogon); }

void TileSite::NotifyConfirmed(uint32_t counter) { channel_.Confirm(index_, stamp_, counter); }

}  // namespace ostrel
