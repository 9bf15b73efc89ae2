// UTF-8 <-> UTF-16 through the system's UTF-8 code page (CP_UTF8, flags 0),
// which replaces ill-formed input with U+FFFD.
#include <windows.h>

#include <climits>

#include "common/wide.h"
#include "common/utf_convert.h"

namespace ostrel {
namespace {

// The Win32 calls take int lengths; longer texts go in pieces that never
// split a UTF-8 sequence or a surrogate pair.
constexpr size_t kMaxPiece = INT_MAX / 4;

size_t Utf8PieceLength(std::string_view text) {
  if (text.size() <= kMaxPiece) return text.size();
  size_t end = kMaxPiece;
  // Step back over continuation bytes (at most three) to a sequence start.
  for (int k = 0; k < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++k) --end;
  return end;
}

size_t Utf16PieceLength(std::u16string_view text) {
  if (text.size() <= kMaxPiece) return text.size();
  size_t end = kMaxPiece;
  if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
  return end;
}

}  // namespace

size_t Utf8ToUtf16(std::string_view utf8, char16_t* out) noexcept {
  // Room for one unit per byte is always enough (a unit stands for at least
  // one byte), so each piece's room is its own length.
  size_t written = 0;
  while (!utf8.empty()) {
    const size_t piece = Utf8PieceLength(utf8);
    const int inLength = static_cast<int>(piece);
    const int got =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, AsWide(out + written), inLength);
    if (got <= 0) break;
    written += static_cast<size_t>(got);
    utf8.remove_prefix(piece);
  }
  return written;
}

size_t Utf16ToUtf8(std::u16string_view utf16, char* out) noexcept {
  size_t written = 0;
  while (!utf16.empty()) {
    const size_t piece = Utf16PieceLength(utf16);
    const int inLength = static_cast<int>(piece);
    const int got = WideCharToMultiByte(CP_UTF8, 0, AsWide(utf16.data()), inLength, out + written,
                                        3 * inLength, nullptr, nullptr);
    if (got <= 0) break;
    written += static_cast<size_t>(got);
    utf16.remove_prefix(piece);
  }
  return written;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  out.resize(Utf8ToUtf16(utf8, &out[0]));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out(3 * utf16.size(), '\0');
  out.resize(Utf16ToUtf8(utf16, &out[0]));
  return out;
}

}  // namespace ostrel
