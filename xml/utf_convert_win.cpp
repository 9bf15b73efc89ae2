// UTF-8 <-> UTF-16 through the system's UTF-8 code page (CP_UTF8, flags 0),
// which replaces ill-formed input with U+FFFD.
#include <windows.h>

#include <climits>

#include "common/wide.h"
#include "xml/utf_convert.h"

namespace Marklet {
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

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  while (!utf8.empty()) {
    const size_t piece = Utf8PieceLength(utf8);
    const int inLength = static_cast<int>(piece);
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    if (needed <= 0) break;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(needed));
    const int written =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, AsWide(&out[start]), needed);
    out.resize(start + static_cast<size_t>(written > 0 ? written : 0));
    utf8.remove_prefix(piece);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  while (!utf16.empty()) {
    const size_t piece = Utf16PieceLength(utf16);
    const int inLength = static_cast<int>(piece);
    const int needed = WideCharToMultiByte(CP_UTF8, 0, AsWide(utf16.data()), inLength, nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0) break;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(needed));
    const int written = WideCharToMultiByte(CP_UTF8, 0, AsWide(utf16.data()), inLength,
                                            &out[start], needed, nullptr, nullptr);
    out.resize(start + static_cast<size_t>(written > 0 ? written : 0));
    utf16.remove_prefix(piece);
  }
  return out;
}

}  // namespace Marklet
