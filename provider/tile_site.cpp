#include "provider/tile_site.h"

#include "key/discovery.h"
#include "store/secret_protection.h"

namespace ostrel {

std::u16string TileSite::FindKeyPath() { return ::FindKeyPath(kind_ == CredentialKind::Local ? 1 : 0); }

bool TileSite::UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) {
  return UnprotectSecret(blob.data(), blob.size(), record, length);
}

void TileSite::Notify(bool autoLogon) { channel_.Announce(index_, autoLogon); }

}  // namespace ostrel
