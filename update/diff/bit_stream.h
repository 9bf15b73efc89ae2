// Bit-level writer and reader for the packed entries of a signature file.
// Bits go least significant first: the first bit written is bit 0 of the
// first byte. The last byte is padded with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DIFF {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out(out) {}
  // Appends the low `count` bits of `value` (count <= 57).
  void Put(uint64_t value, unsigned count) {
    if (count < 64) value &= (uint64_t{1} << count) - 1;
    pending |= value << pendingBits;
    pendingBits += count;
    while (pendingBits >= 8) {
      out->push_back(static_cast<uint8_t>(pending));
      pending >>= 8;
      pendingBits -= 8;
    }
  }
  // Writes the last partial byte, if any.
  void Flush() {
    if (pendingBits > 0) out->push_back(static_cast<uint8_t>(pending));
    pending = 0;
    pendingBits = 0;
  }

 private:
  std::vector<uint8_t>* out;
  uint64_t pending = 0;
  unsigned pendingBits = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data(data), size(size) {}
  // Reads `count` bits (count <= 57) into `value`; false when fewer remain.
  bool Get(unsigned count, uint64_t* value) {
    if (count > BitsLeft()) return false;
    uint64_t result = 0;
    for (unsigned done = 0; done < count;) {
      const unsigned inByte = static_cast<unsigned>(position & 7);
      const unsigned take = count - done < 8 - inByte ? count - done : 8 - inByte;
      const uint64_t bits = (data[position >> 3] >> inByte) & ((1u << take) - 1);
      result |= bits << done;
      done += take;
      position += take;
    }
    *value = result;
    return true;
  }
  uint64_t BitsLeft() const { return uint64_t{size} * 8 - position; }
  // True when only zero padding (fewer than 8 bits) is left.
  bool AtPaddedEnd() const {
    if (BitsLeft() >= 8) return false;
    if (BitsLeft() == 0) return true;
    return (data[size - 1] >> (position & 7)) == 0;
  }

 private:
  const uint8_t* data;
  size_t size;
  uint64_t position = 0;
};

}  // namespace DIFF
