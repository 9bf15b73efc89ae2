// The logon a tile hands to Windows: the entry's account with its stored
// password unprotected, packed as an interactive logon (logon_packing.h).
// No COM: the caller supplies the allocator of the host's block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "provider/logon_packing.h"

namespace ostrel {

enum class LogonBuildResult {
  kPacked,              // `*block` holds the packed logon
  kPasswordUnreadable,  // the password blob does not open here; nothing allocated
  kTooLong,             // a string longer than a counted string holds; nothing allocated
  kNoMemory,            // the allocator failed
};

using BlockAllocator = void* (*)(size_t size);

// Packs domain, user and password of an entry. The logon domain is the
// entry's domain, or `computerName` when the entry has none. The password is
// the unprotected 2000-byte block up to its first zero unit. Every plaintext
// copy is wiped before returning; the block belongs to the caller.
LogonBuildResult BuildPackedLogon(LogonMessageType type, const std::u16string& entryDomain,
                                  const std::u16string& user, const std::vector<uint8_t>& passwordBlob,
                                  const std::u16string& computerName, BlockAllocator allocate, uint8_t** block,
                                  size_t* size, LogonLayout layout = LogonLayout::k64);

}  // namespace ostrel
