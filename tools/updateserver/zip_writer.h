// Writing zip archives in memory: the update server's packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updateserver {

class ZipWriter {
 public:
  // Appends an item; `deflate` compresses it (kept stored when that does not
  // make it smaller). Returns false when the archive would outgrow the
  // 32-bit sizes and offsets or the 16-bit item count of the format.
  bool Add(const std::string& name, const uint8_t* data, size_t size, bool deflate);
  // The finished archive (central directory and end record appended).
  std::vector<uint8_t> Finish() const;
  size_t ItemCount() const { return entries.size(); }

 private:
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t localOffset;
  };
  std::vector<uint8_t> data;
  std::vector<Entry> entries;
};

}  // namespace updateserver
