#include "provider/logon_packing.h"

#include <cstring>

namespace ostrel {

namespace {

void PutLittle(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes one counted string's header at `header` and its characters at
// `out + offset`; returns the offset after them.
size_t PutCountedString(uint8_t* out, size_t header, size_t offset, std::u16string_view text) {
  const size_t bytes = text.size() * 2;
  PutLittle(out + header, bytes, 2);      // Length
  PutLittle(out + header + 2, bytes, 2);  // MaximumLength
  PutLittle(out + header + 4, 0, 4);      // alignment
  PutLittle(out + header + 8, offset, 8);  // Buffer, as an offset
  for (size_t i = 0; i < text.size(); ++i) PutLittle(out + offset + 2 * i, text[i], 2);
  return offset + bytes;
}

}  // namespace

bool PackedLogonSize(std::u16string_view domain, std::u16string_view user, std::u16string_view password,
                     size_t* size) noexcept {
  if (domain.size() > kMaxCountedStringUnits || user.size() > kMaxCountedStringUnits ||
      password.size() > kMaxCountedStringUnits) {
    return false;
  }
  *size = kPackedLogonHeaderSize + 2 * (domain.size() + user.size() + password.size());
  return true;
}

void PackLogon(LogonMessageType type, std::u16string_view domain, std::u16string_view user,
               std::u16string_view password, uint8_t* out) noexcept {
  std::memset(out, 0, kPackedLogonHeaderSize);
  PutLittle(out, static_cast<uint32_t>(type), 4);
  size_t offset = kPackedLogonHeaderSize;
  offset = PutCountedString(out, 8, offset, domain);
  offset = PutCountedString(out, 24, offset, user);
  PutCountedString(out, 40, offset, password);
}

}  // namespace ostrel
