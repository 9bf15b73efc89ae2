#include "provider/tile_site.h"

#include "key/discovery.h"
#include "key/fallback_port.h"
#include "store/secret_protection.h"
#include "store/users_store.h"

namespace ostrel {

std::u16string FindKeyPathFor(CredentialKind kind) noexcept {
  return FindReachableKeyPath([kind] { return ReadPreferredKey(kind); });
}

std::u16string TileSite::FindKeyPath() { return FindKeyPathFor(kind_); }

bool TileSite::UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) {
  return UnprotectSecret(blob.data(), blob.size(), record, length);
}

void TileSite::Notify(bool autoLogon) { channel_.Announce(index_, autoLogon); }

}  // namespace ostrel
