#include "update/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "update/os_file.h"
#include "common/utf_convert.h"

namespace update {

class ZipArchive {
 public:
  std::vector<uint8_t> bytes;
  std::vector<ZipItem> items;
  std::u16string baseFolder;  // the current folder when opened
};

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxNameUnits = 260;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the end-of-central-directory record: the last signature whose
// comment length reaches exactly to the end of the archive.
bool FindEnd(const std::vector<uint8_t>& bytes, size_t* at) {
  if (bytes.size() < kEndSize) return false;
  const size_t lowest = bytes.size() > kEndSize + 0xFFFF ? bytes.size() - kEndSize - 0xFFFF : 0;
  for (size_t pos = bytes.size() - kEndSize + 1; pos-- > lowest;) {
    if (U32(&bytes[pos]) == kEndSignature && pos + kEndSize + U16(&bytes[pos + 20]) == bytes.size()) {
      *at = pos;
      return true;
    }
  }
  return false;
}

bool ParseItems(ZipArchive& archive) {
  const std::vector<uint8_t>& b = archive.bytes;
  size_t end = 0;
  if (!FindEnd(b, &end)) return false;
  const uint16_t disk = U16(&b[end + 4]);
  const uint16_t cdDisk = U16(&b[end + 6]);
  const uint16_t countHere = U16(&b[end + 8]);
  const uint16_t count = U16(&b[end + 10]);
  const uint64_t cdSize = U32(&b[end + 12]);
  const uint64_t cdOffset = U32(&b[end + 16]);
  if (disk != 0 || cdDisk != 0 || countHere != count) return false;  // spanned
  if (cdOffset + cdSize > end) return false;
  archive.items.reserve(count);
  uint64_t pos = cdOffset;
  const uint64_t cdEnd = cdOffset + cdSize;
  for (uint32_t n = 0; n < count; ++n) {
    if (pos + kCentralSize > cdEnd || U32(&b[pos]) != kCentralSignature) return false;
    const uint8_t* e = &b[pos];
    ZipItem item;
    item.flags = U16(e + 8);
    item.method = U16(e + 10);
    item.dosTime = U16(e + 12);
    item.dosDate = U16(e + 14);
    item.crc = U32(e + 16);
    item.compressedSize = U32(e + 20);
    item.uncompressedSize = U32(e + 24);
    const uint16_t nameLength = U16(e + 28);
    const uint16_t extraLength = U16(e + 30);
    const uint16_t commentLength = U16(e + 32);
    const uint64_t localOffset = U32(e + 42);
    const uint64_t next = pos + kCentralSize + nameLength + extraLength + commentLength;
    if (next > cdEnd) return false;
    item.rawName.assign(reinterpret_cast<const char*>(e + kCentralSize), nameLength);
    item.name = CleanZipItemName(item.rawName);
    item.isFolder = !item.rawName.empty() &&
                    (item.rawName.back() == '/' || item.rawName.back() == '\\');
    // The local header and the data must lie before the central directory.
    if (localOffset + kLocalSize > cdOffset || U32(&b[localOffset]) != kLocalSignature) return false;
    const uint64_t dataOffset = localOffset + kLocalSize + U16(&b[localOffset + 26]) +
                                U16(&b[localOffset + 28]);
    if (dataOffset + item.compressedSize > cdOffset) return false;
    item.dataOffset = dataOffset;
    archive.items.push_back(std::move(item));
    pos = next;
  }
  return true;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDeviceName(std::u16string component) {
  const size_t dot = component.find(u'.');
  if (dot != std::u16string::npos) component.resize(dot);
  while (!component.empty() && component.back() == u' ') component.pop_back();
  for (char16_t& c : component) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  static const char16_t* const kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (const char16_t* name : kNames) {
    if (component == name) return true;
  }
  return component.size() == 4 && (component.rfind(u"COM", 0) == 0 || component.rfind(u"LPT", 0) == 0) &&
         component[3] >= u'1' && component[3] <= u'9';
}

}  // namespace

std::u16string CleanZipItemName(const std::string& rawName) {
  std::u16string name = ostrel::Utf8ToUtf16(rawName);
  if (name.size() > kMaxNameUnits) name.resize(kMaxNameUnits);
  static const char16_t* const kClimbs[] = {u"\\..\\", u"\\../", u"/../", u"/..\\"};
  for (;;) {
    if (name.size() >= 2 && name[1] == u':') {
      name.erase(0, 2);
      continue;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      continue;
    }
    bool dropped = false;
    for (const char16_t* climb : kClimbs) {
      const size_t at = name.find(climb);
      if (at != std::u16string::npos) {
        name.erase(0, at + 4);
        dropped = true;
        break;
      }
    }
    if (!dropped) break;
  }
  return name;
}

bool IsSafeZipItemName(const std::u16string& name) {
  if (name.empty() || IsSeparator(name[0]) || name.find(u':') != std::u16string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::u16string component = name.substr(start, end - start);
    if (component == u".." || IsDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

void ZipArchiveDeleter::operator()(ZipArchive* archive) const { delete archive; }

ZipArchivePtr OpenArchive(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return nullptr;
  return OpenArchive(std::vector<uint8_t>(bytes, bytes + size));
}

ZipArchivePtr OpenArchive(std::vector<uint8_t>&& bytes) {
  std::vector<uint8_t> taken;
  taken.swap(bytes);
  if (taken.empty()) return nullptr;
  ZipArchivePtr archive(new ZipArchive);
  archive->bytes = std::move(taken);
  if (!ParseItems(*archive)) return nullptr;
  archive->baseFolder = CurrentFolder();
  return archive;
}

size_t ItemCount(const ZipArchive& archive) { return archive.items.size(); }

const ZipItem* GetItem(const ZipArchive& archive, size_t index) {
  return index < archive.items.size() ? &archive.items[index] : nullptr;
}

ZipStatus ReadItem(const ZipArchive& archive, size_t index,
                   const std::function<bool(const uint8_t*, size_t)>& sink) {
  const ZipItem* item = GetItem(archive, index);
  if (item == nullptr) return kZipBadIndex;
  if ((item->flags & 0x0001) != 0) return kZipUnsupported;  // encrypted
  const uint8_t* data = archive.bytes.data() + item->dataOffset;
  uLong crc = crc32(0, nullptr, 0);
  if (item->method == 0) {
    if (item->compressedSize != item->uncompressedSize) return kZipSizeMismatch;
    crc = crc32(crc, data, item->compressedSize);
    if (crc != item->crc) return kZipCrcMismatch;
    if (item->compressedSize > 0 && !sink(data, item->compressedSize)) return kZipSinkStopped;
    return kZipOk;
  }
  if (item->method != 8) return kZipUnsupported;

  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return kZipCorrupt;
  struct Ender {
    z_stream* s;
    ~Ender() { inflateEnd(s); }
  } ender{&stream};
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = item->compressedSize;
  uint8_t piece[65536];
  uint64_t produced = 0;
  for (;;) {
    stream.next_out = piece;
    // Never ask for more than the declared size (plus one byte to notice
    // data that runs past it).
    const uint64_t room = uint64_t{item->uncompressedSize} - produced + 1;
    stream.avail_out = static_cast<uInt>(std::min<uint64_t>(sizeof piece, room));
    const int result = inflate(&stream, Z_NO_FLUSH);
    const size_t got = static_cast<size_t>(stream.next_out - piece);
    produced += got;
    if (produced > item->uncompressedSize) return kZipSizeMismatch;
    if (got > 0) {
      crc = crc32(crc, piece, static_cast<uInt>(got));
      if (!sink(piece, got)) return kZipSinkStopped;
    }
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && !(result == Z_BUF_ERROR && got > 0)) return kZipCorrupt;
    if (got == 0 && stream.avail_in == 0) return kZipCorrupt;  // truncated
  }
  if (produced != item->uncompressedSize) return kZipSizeMismatch;
  if (crc != item->crc) return kZipCrcMismatch;
  return kZipOk;
}

ZipStatus ReadItem(const ZipArchive& archive, size_t index, std::vector<uint8_t>* out) {
  out->clear();
  const ZipStatus status = ReadItem(archive, index, [out](const uint8_t* data, size_t size) {
    out->insert(out->end(), data, data + size);
    return true;
  });
  if (status != kZipOk) out->clear();
  return status;
}

ZipStatus ExtractItem(const ZipArchive& archive, size_t index, const std::u16string& path) {
  const ZipItem* item = GetItem(archive, index);
  if (item == nullptr) return kZipBadIndex;
  if (!IsSafeZipItemName(item->name)) return kZipBadName;
  if (path.empty()) return kZipWriteFailed;
  const std::u16string target = IsAbsolutePath(path) ? path : JoinPath(archive.baseFolder, path);
  if (item->isFolder) {
    return CreateParentFolders(JoinPath(target, u"/x")) ? kZipOk : kZipWriteFailed;
  }
  if (!CreateParentFolders(target)) return kZipWriteFailed;
  OsFile file = OsFile::CreateWrite(target);
  if (!file.IsOpen()) return kZipWriteFailed;
  bool writeFailed = false;
  ZipStatus status = ReadItem(archive, index, [&](const uint8_t* data, size_t size) {
    writeFailed = !file.Write(data, static_cast<uint32_t>(size));
    return !writeFailed;
  });
  if (writeFailed) status = kZipWriteFailed;
  if (status == kZipOk) file.SetDosTime(item->dosDate, item->dosTime);
  file.Close();
  if (status != kZipOk) RemoveFile(target);
  return status;
}

ZipStatus ExtractItemToFolder(const ZipArchive& archive, size_t index, const std::u16string& folder) {
  const ZipItem* item = GetItem(archive, index);
  if (item == nullptr) return kZipBadIndex;
  if (!IsSafeZipItemName(item->name)) return kZipBadName;
  std::u16string name = item->name;
  while (!name.empty() && IsSeparator(name.back())) name.pop_back();
  return ExtractItem(archive, index, JoinPath(folder, name));
}

}  // namespace update
