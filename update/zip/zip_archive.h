// Reading zip archives held in memory (PKWARE's format, through the central
// directory; stored and deflated items) and extracting items to files.
//
// Nothing in an archive is trusted: offsets and sizes are checked against
// the archive, inflated output stops at the item's declared size, the CRC
// must match, and an item whose cleaned name could leave the extraction
// folder is refused. Zip64, encryption, spanned archives and methods other
// than stored (0) and deflate (8) are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace update {

enum ZipStatus : int {
  kZipOk = 0,
  kZipBadIndex = -1,
  kZipBadName = -2,      // the cleaned name is unsafe or empty
  kZipUnsupported = -3,  // encrypted item or unknown method
  kZipCorrupt = -4,      // bad local header, data outside the archive, bad deflate data
  kZipSizeMismatch = -5, // the data does not inflate to the declared size
  kZipCrcMismatch = -6,
  kZipWriteFailed = -7,  // the file or its folders could not be written
  kZipSinkStopped = -8,  // the caller's sink asked to stop
};

struct ZipItem {
  std::string rawName;      // as stored (UTF-8 or code page bytes)
  std::u16string name;      // cleaned (CleanZipItemName)
  bool isFolder = false;    // the name ends with "/" or "\"
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint64_t dataOffset = 0;  // start of the item's data in the archive
};

class ZipArchive;
struct ZipArchiveDeleter {
  void operator()(ZipArchive* archive) const;
};
using ZipArchivePtr = std::unique_ptr<ZipArchive, ZipArchiveDeleter>;

// Opens an archive held in `bytes` (copied). Returns null when there is no
// end record, the central directory lies outside the archive or any of its
// entries is malformed (including a local header that does not fit).
ZipArchivePtr OpenArchive(const uint8_t* bytes, size_t size);
// The same for an archive whose bytes the archive takes over, without a
// copy (a downloaded answer of tens of megabytes is held once). `bytes` is
// left empty whether or not the archive opens.
ZipArchivePtr OpenArchive(std::vector<uint8_t>&& bytes);
size_t ItemCount(const ZipArchive& archive);
const ZipItem* GetItem(const ZipArchive& archive, size_t index);

// Hands the uncompressed bytes of item `index` to `sink` in pieces; a sink
// returning false stops the read with kZipSinkStopped. The pieces add up to
// at most the declared size; any failure status comes after some pieces may
// have been delivered, so a caller that writes them must discard them.
ZipStatus ReadItem(const ZipArchive& archive, size_t index,
                   const std::function<bool(const uint8_t*, size_t)>& sink);
// The whole uncompressed item in `out`.
ZipStatus ReadItem(const ZipArchive& archive, size_t index, std::vector<uint8_t>* out);

// Extracts item `index` to `path`: a folder item creates that folder, a file
// item creates or truncates the file, creating missing folders on the way,
// and sets its last-write time from the item. A relative `path` is taken
// relative to the current folder at the time the archive was opened. On any
// failure the partly written file is removed.
ZipStatus ExtractItem(const ZipArchive& archive, size_t index, const std::u16string& path);
// Extracts item `index` under `folder` (trailing separator) by its cleaned
// name.
ZipStatus ExtractItemToFolder(const ZipArchive& archive, size_t index, const std::u16string& folder);

// Closing is releasing the archive; named for symmetry with OpenArchive.
inline void CloseArchive(ZipArchivePtr& archive) { archive.reset(); }

// The name cleaning applied to every item name: UTF-8 to UTF-16 (at most
// 260 units kept), then repeatedly drop a leading drive prefix (any
// character and ":"), a leading "\" or "/", or everything up to and
// including the first "\..\", "\../", "/../" or "/..\" (tried in that
// order), until none applies.
std::u16string CleanZipItemName(const std::string& rawName);
// False when a cleaned name must not be extracted: empty, absolute, with a
// ":" anywhere (drive, device or stream), a ".." component, or a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or
// without extension) as a component.
bool IsSafeZipItemName(const std::u16string& cleanedName);

}  // namespace update
