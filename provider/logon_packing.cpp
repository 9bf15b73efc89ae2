#include "provider/logon_packing.h"

#include <cstring>

namespace ostrel {

namespace {

void PutLittle(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t HeaderSize(LogonLayout layout) {
  return layout == LogonLayout::k32 ? kPackedLogonHeaderSize32 : kPackedLogonHeaderSize;
}

// Writes one counted string's header at `header` and its characters at
// `out + offset`; returns the offset after them.
size_t PutCountedString(uint8_t* out, size_t header, size_t offset, std::u16string_view text, LogonLayout layout) {
  const size_t bytes = text.size() * 2;
  PutLittle(out + header, bytes, 2);      // Length
  PutLittle(out + header + 2, bytes, 2);  // MaximumLength
  if (layout == LogonLayout::k32) {
    PutLittle(out + header + 4, offset, 4);  // Buffer, as an offset
  } else {
    PutLittle(out + header + 4, 0, 4);       // alignment
    PutLittle(out + header + 8, offset, 8);  // Buffer, as an offset
  }
  for (size_t i = 0; i < text.size(); ++i) PutLittle(out + offset + 2 * i, text[i], 2);
  return offset + bytes;
}

}  // namespace

bool PackedLogonSize(std::u16string_view domain, std::u16string_view user, std::u16string_view password,
                     size_t* size, LogonLayout layout) noexcept {
  if (domain.size() > kMaxCountedStringUnits || user.size() > kMaxCountedStringUnits ||
      password.size() > kMaxCountedStringUnits) {
    return false;
  }
  *size = HeaderSize(layout) + 2 * (domain.size() + user.size() + password.size());
  return true;
}

void PackLogon(LogonMessageType type, std::u16string_view domain, std::u16string_view user,
               std::u16string_view password, uint8_t* out, LogonLayout layout) noexcept {
  const size_t header = HeaderSize(layout);
  // Counted-string headers: 16 bytes apart from byte 8, or 8 apart from byte 4.
  const size_t first = layout == LogonLayout::k32 ? 4 : 8;
  const size_t stride = layout == LogonLayout::k32 ? 8 : 16;
  std::memset(out, 0, header);
  PutLittle(out, static_cast<uint32_t>(type), 4);
  size_t offset = header;
  offset = PutCountedString(out, first, offset, domain, layout);
  offset = PutCountedString(out, first + stride, offset, user, layout);
  PutCountedString(out, first + 2 * stride, offset, password, layout);
}

}  // namespace ostrel
