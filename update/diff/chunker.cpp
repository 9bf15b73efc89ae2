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
uint64_t TopMask(unsigned bits) { return bits == 0 ? 0 : ~uint64_t{0} << (64 - bits); }

}  // namespace

bool ValidChunkParams(const ChunkParams& p) {
  if (p.avgSize < 256 || p.avgSize > (1u << 20) || (p.avgSize & (p.avgSize - 1)) != 0) return false;
  return p.normalization <= 3 && p.minSize >= 64 && p.minSize <= p.avgSize && p.avgSize <= p.maxSize &&
         p.maxSize <= (16u << 20);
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

void Chunker::Feed(const uint8_t* data, size_t size, std::vector<Chunk>* out) {
  size_t pos = 0;
  while (pos < size) {
    // Bytes before the hash window of the minimum size need no hashing.
    const uint32_t windowStart = params.minSize - 64;
    size_t i = pos;
    if (chunkLength < windowStart) {
      const size_t skip = std::min<size_t>(size - i, windowStart - chunkLength);
      i += skip;
      chunkLength += static_cast<uint32_t>(skip);
    }
    bool cut = false;
    uint64_t h = hash;
    uint32_t length = chunkLength;
    while (i < size) {
      h = (h << 1) + kGear[data[i]];
      ++i;
      ++length;
      if (length >= params.minSize) {
        const uint64_t mask = length < params.avgSize ? maskHard : maskEasy;
        if ((h & mask) == 0 || length >= params.maxSize) {
          cut = true;
          break;
        }
      }
    }
    hash = h;
    chunkLength = length;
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
