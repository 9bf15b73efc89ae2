// Feeds arbitrary bytes to the zip reader as an update package: open, then
// read every item (stored or inflated, capped at the declared size) and
// clean and judge every name.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  update::ZipArchivePtr archive = update::OpenArchive(data, size);
  if (!archive) return 0;
  for (size_t i = 0; i < update::ItemCount(*archive); ++i) {
    const update::ZipItem* item = update::GetItem(*archive, i);
    (void)update::IsSafeZipItemName(item->name);
    size_t total = 0;
    const update::ZipStatus status = update::ReadItem(*archive, i, [&](const uint8_t*, size_t n) {
      total += n;
      return true;
    });
    if (total > item->uncompressedSize) __builtin_trap();  // the cap must hold
    (void)status;
  }
  return 0;
}
