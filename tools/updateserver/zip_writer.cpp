#include "tools/updateserver/zip_writer.h"

#include <zlib.h>

namespace updateserver {
namespace {

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 2026-01-01 12:00:00 as MS-DOS date and time.
constexpr uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 12 << 11;

bool DeflateRaw(const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&stream, static_cast<uLong>(size)));
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(out->size());
  const int result = deflate(&stream, Z_FINISH);
  out->resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

bool ZipWriter::Add(const std::string& name, const uint8_t* bytes, size_t size, bool deflate) {
  if (entries.size() >= 0xFFFF || size > 0xFFFFFFF0u || name.size() > 0xFFFF || data.size() + size + name.size() + 64 > 0xFFFFFFF0u) {
    return false;
  }
  std::vector<uint8_t> packed;
  const bool compressed = deflate && size > 0 && DeflateRaw(bytes, size, &packed) && packed.size() < size;
  Entry entry{name, static_cast<uint16_t>(compressed ? 8 : 0),
              static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(size))),
              static_cast<uint32_t>(compressed ? packed.size() : size), static_cast<uint32_t>(size),
              static_cast<uint32_t>(data.size())};
  Put(data, 0x04034b50, 4);
  Put(data, 20, 2);
  Put(data, 0x0800, 2);  // names are UTF-8
  Put(data, entry.method, 2);
  Put(data, kDosTime, 2);
  Put(data, kDosDate, 2);
  Put(data, entry.crc, 4);
  Put(data, entry.compressedSize, 4);
  Put(data, entry.size, 4);
  Put(data, name.size(), 2);
  Put(data, 0, 2);
  data.insert(data.end(), name.begin(), name.end());
  if (compressed) {
    data.insert(data.end(), packed.begin(), packed.end());
  } else if (size > 0) {
    data.insert(data.end(), bytes, bytes + size);
  }
  entries.push_back(std::move(entry));
  return true;
}

std::vector<uint8_t> ZipWriter::Finish() const {
  std::vector<uint8_t> out = data;
  const size_t directoryStart = out.size();
  for (const Entry& e : entries) {
    Put(out, 0x02014b50, 4);
    Put(out, 20, 2);
    Put(out, 20, 2);
    Put(out, 0x0800, 2);
    Put(out, e.method, 2);
    Put(out, kDosTime, 2);
    Put(out, kDosDate, 2);
    Put(out, e.crc, 4);
    Put(out, e.compressedSize, 4);
    Put(out, e.size, 4);
    Put(out, e.name.size(), 2);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, 0, 4);
    Put(out, e.localOffset, 4);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  Put(out, 0x06054b50, 4);
  Put(out, 0, 2);
  Put(out, 0, 2);
  Put(out, entries.size(), 2);
  Put(out, entries.size(), 2);
  Put(out, out.size() - directoryStart - 12, 4);  // directory size (before these 12 bytes)
  Put(out, directoryStart, 4);
  Put(out, 0, 2);
  return out;
}

}  // namespace updateserver
