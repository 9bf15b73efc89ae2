#include "update/diff/chunker.h"

#include <algorithm>
#include <array>

namespace DIFF {
namespace {

// 256 fixed pseudo-random 64-bit values (splitmix64 from a fixed seed), so
// publisher and client compute the same cuts.
std::array<uint64_t, 256> MakeGearTable() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x6F737472656C4344ull;
  for (auto& value : table) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return table;
}

const std::array<uint64_t, 256> kGear = MakeGearTable();

unsigned Log2(uint32_t value) {
  unsigned bits = 0;
  while ((1u << (bits + 1)) <= value) ++bits;
  return bits;
}

// A mask of `bits` ones in the top of the 64-bit hash.
uint64_t TopMask(unsigned bits) {
  return bits == 0 ? 0 : ~uint64_t{0} << (64 - bits);
}

}  // namespace

bool ValidChunkParams(const ChunkParams& p) {
  if (p.avgSize < 256 || p.avgSize > (1u << 20) || (p.avgSize & (p.avgSize - 1)) != 0) return false;
  return p.normalization <= 3 && p.minSize >= 64 && p.minSize <= p.avgSize &&
         p.avgSize <= p.maxSize && p.maxSize <= (16u << 20);
}

Chunker::Chunker(const ChunkParams& chunkParams) : params(chunkParams) {
  const unsigned bits = Log2(params.avgSize);
  maskHard = TopMask(bits + params.normalization);
  maskEasy = TopMask(bits - params.normalization);
  sha.Reset();
}

void Chunker::EndChunk(std::vector<Chunk>* out) {
  Chunk chunk{};
  chunk.offset = chunkStart;
  chunk.length = chunkLength;
  sha.Final();
  for (int i = 0; i < 20; ++i) chunk.sha1[i] = sha.digest[i];
  sha.Reset();
  out->push_back(chunk);
  chunkStart += chunkLength;
  chunkLength = 0;
  hash = 0;
}

namespace {

// Rolls the hash over up to `count` bytes from `data`, stopping after the
// first byte at which (hash & mask) == 0. Returns the number of bytes
// consumed and whether it stopped on such a byte. h * 2 + gear is one
// address computation, so the loop carried dependency is a single cycle.
inline size_t RollUntilCut(const uint8_t* data, size_t count, uint64_t mask, uint64_t* hash,
                           bool* found) {
  uint64_t h = *hash;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    h = h + h + kGear[data[i]];
    if ((h & mask) == 0) {
      *hash = h;
      *found = true;
      return i + 1;
    }
    h = h + h + kGear[data[i + 1]];
    if ((h & mask) == 0) {
      *hash = h;
      *found = true;
      return i + 2;
    }
    h = h + h + kGear[data[i + 2]];
    if ((h & mask) == 0) {
      *hash = h;
      *found = true;
      return i + 3;
    }
    h = h + h + kGear[data[i + 3]];
    if ((h & mask) == 0) {
      *hash = h;
      *found = true;
      return i + 4;
    }
  }
  for (; i < count; ++i) {
    h = h + h + kGear[data[i]];
    if ((h & mask) == 0) {
      *hash = h;
      *found = true;
      return i + 1;
    }
  }
  *hash = h;
  *found = false;
  return count;
}

}  // namespace

void Chunker::Feed(const uint8_t* data, size_t size, std::vector<Chunk>* out) {
  // A chunk goes through four stretches: bytes that need no hashing (they
  // leave the 64-byte window before the minimum size), the window's warm-up
  // (hashed, no cut possible), the bytes that make the length minSize ..
  // avgSize - 1 (a cut after them needs the hard mask) and those that make
  // it avgSize .. maxSize (the easy mask; a cut is forced at the maximum).
  const uint32_t windowStart = params.minSize - 64;
  size_t pos = 0;
  while (pos < size) {
    size_t i = pos;
    bool cut = false;
    if (chunkLength < windowStart) {
      const size_t skip = std::min<size_t>(size - i, windowStart - chunkLength);
      i += skip;
      chunkLength += static_cast<uint32_t>(skip);
    }
    if (i < size && chunkLength < params.minSize - 1) {
      const size_t warm = std::min<size_t>(size - i, params.minSize - 1 - chunkLength);
      uint64_t h = hash;
      for (size_t j = 0; j < warm; ++j) h = h + h + kGear[data[i + j]];
      hash = h;
      i += warm;
      chunkLength += static_cast<uint32_t>(warm);
    }
    if (i < size && chunkLength >= params.minSize - 1 && chunkLength < params.avgSize - 1) {
      const size_t span = std::min<size_t>(size - i, params.avgSize - 1 - chunkLength);
      const size_t used = RollUntilCut(data + i, span, maskHard, &hash, &cut);
      i += used;
      chunkLength += static_cast<uint32_t>(used);
    }
    if (!cut && i < size && chunkLength >= params.avgSize - 1) {
      const size_t span = std::min<size_t>(size - i, params.maxSize - chunkLength);
      const size_t used = RollUntilCut(data + i, span, maskEasy, &hash, &cut);
      i += used;
      chunkLength += static_cast<uint32_t>(used);
      if (chunkLength >= params.maxSize) cut = true;
    }
    sha.Update(data + pos, static_cast<uint32_t>(i - pos));
    pos = i;
    if (cut) EndChunk(out);
  }
}

void Chunker::Finish(std::vector<Chunk>* out) {
  if (chunkLength > 0) EndChunk(out);
}

std::vector<Chunk> ChunkBuffer(const uint8_t* data, size_t size, const ChunkParams& params) {
  std::vector<Chunk> chunks;
  Chunker chunker(params);
  // Sha1::Update takes 32-bit lengths; feed in pieces well below that.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t done = 0; done < size; done += kPiece) {
    chunker.Feed(data + done, std::min(kPiece, size - done), &chunks);
  }
  chunker.Finish(&chunks);
  return chunks;
}

}  // namespace DIFF
