// The packed interactive logon that Windows takes from a credential: the
// 64-bit interactive-logon header (message type and three counted strings)
// followed by the strings' characters, with each string's pointer replaced by
// its offset from the start of the block. Little-endian, no terminators:
//
//   0  message type (4)          4  zero (4)
//   8  domain length, max (2+2)  12 zero (4)   16 domain offset (8) = 56
//   24 user length, max (2+2)    28 zero (4)   32 user offset (8)
//   40 password length, max      44 zero (4)   48 password offset (8)
//   56 domain, user, password as UTF-16LE
//
// A 32-bit caller on 64-bit Windows (the credentials dialog of a 32-bit
// program) reads the 32-bit form of the same header: 4-byte pointers, no
// padding, 28 bytes:
//
//   0  message type (4)
//   4  domain length, max (2+2)    8  domain offset (4) = 28
//   12 user length, max (2+2)      16 user offset (4)
//   20 password length, max (2+2)  24 password offset (4)
//   28 domain, user, password as UTF-16LE
//
// No COM and no OS call: the caller allocates the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

constexpr size_t kPackedLogonHeaderSize = 56;
constexpr size_t kPackedLogonHeaderSize32 = 28;
// A counted string holds at most this many UTF-16 units (its byte length fits 16 bits).
constexpr size_t kMaxCountedStringUnits = 32767;

enum class LogonMessageType : uint32_t {
  kInteractive = 2,        // logon screen and credentials dialog
  kWorkstationUnlock = 7,  // unlock screen
};

// Whose pointers the header's counted strings have.
enum class LogonLayout {
  k64,  // 64-bit callers: the 56-byte header
  k32,  // 32-bit callers under WOW64: the 28-byte header
};

// The block's size for these strings: the header plus their byte lengths.
// Returns false when a string is longer than kMaxCountedStringUnits.
bool PackedLogonSize(std::u16string_view domain, std::u16string_view user, std::u16string_view password,
                     size_t* size, LogonLayout layout = LogonLayout::k64) noexcept;

// Writes the block into `out`, which has room for PackedLogonSize bytes.
// Assumes the strings passed PackedLogonSize.
void PackLogon(LogonMessageType type, std::u16string_view domain, std::u16string_view user,
               std::u16string_view password, uint8_t* out, LogonLayout layout = LogonLayout::k64) noexcept;

}  // namespace ostrel
