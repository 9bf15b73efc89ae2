#include "provider/scan_site.h"

#include "common/secure_wipe.h"
#include "key/registration_record.h"
#include "provider/module_use.h"
#include "provider/tile_site.h"
#include "store/secret_protection.h"
#include "store/users_store.h"

// The records the scan opens are the ones the store keeps.
static_assert(kStoredRecordSize == kRegistrationRecordSize, "stored record size differs from the key's record");

namespace ostrel {

std::u16string ProviderScanSite::FindKeyPath() {
  std::u16string path = FindKeyPathFor(kind_);
  CurrentKeyPresence().Record(kind_, !path.empty());
  return path;
}

std::vector<ScanEntry> ProviderScanSite::Entries() {
  std::vector<ScanEntry> entries;
  for (UserEntry& entry : ReadEntries(UsersFileOf(kind_))) {
    SecureWipe(entry.passwordBlob.data(), entry.passwordBlob.size());
    entries.push_back(ScanEntry{std::move(entry.recordBlob), entry.recordLength});
  }
  return entries;
}

bool ProviderScanSite::UnprotectRecord(const std::vector<uint8_t>& blob, uint8_t* record, size_t length) {
  return UnprotectSecret(blob.data(), blob.size(), record, length);
}

bool ProviderScanSite::WatcherBusy() { return CurrentModuleUse().watchers.load() > 0; }

int32_t ProviderScanSite::CurrentDefault() { return channel_.Current().defaultIndex; }

void ProviderScanSite::Announce(int32_t index) { channel_.Announce(index, false); }

}  // namespace ostrel
