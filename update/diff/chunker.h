// Content-defined chunking: cuts a byte stream where a rolling hash of the
// last 64 bytes meets a mask, so an insertion or deletion moves only the
// boundaries next to it; every later boundary stays with its content.
//
// The rolling hash is a gear hash (h = (h << 1) + gear[byte], 64 bits; the
// top bits depend on the last 64 bytes only). Normalised chunking keeps
// sizes close to the average: before the average size the mask has two
// more bits (a cut is rarer), after it two fewer. No cut is looked for
// before `minSize`; a cut is forced at `maxSize`; the last chunk may be
// shorter than `minSize`.
//
// Each chunk carries the SHA-1 of its bytes. The engine does no I/O: bytes
// are fed in pieces of any size and finished chunks are appended to a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/sha1.h"

namespace DIFF {

struct ChunkParams {
  uint32_t minSize;
  uint32_t avgSize;  // a power of two, 256 .. 1 MiB
  uint32_t maxSize;
  uint8_t normalization = 2;  // mask bits added before / removed after avgSize (0 .. 3)
};

// The sizes the publisher uses: 4 KiB on average, no cut before 2 KiB, a
// forced cut at 8 KiB, the strongest normalisation. A release of the
// manager (under a megabyte) then has a signature of a kilobyte or two, and
// one small edit costs about one chunk of download. Chosen with the
// benchmark (update/bench): against a fixed-block rolling-checksum scheme
// with a signature file of the same size, these fetch less on two release
// builds, scattered edits and moved blocks. Weaker normalisation, smaller
// minimums or a larger maximum make chunk sizes vary more, and a change
// then falls more often into a large chunk; 2 KiB average chunks double the
// signature for little gain on programs.
constexpr ChunkParams kDefaultChunkParams{2048, 4096, 8192, 3};

// True when the sizes can be chunked: 64 <= min <= avg <= max <= 16 MiB,
// avg a power of two between 256 and 1 MiB, normalization at most 3.
bool ValidChunkParams(const ChunkParams& params);

struct Chunk {
  uint64_t offset;
  uint32_t length;
  uint8_t sha1[20];
};

// Incremental chunker over one file.
class Chunker {
 public:
  // Assumes ValidChunkParams(params).
  explicit Chunker(const ChunkParams& params);
  // Feeds `size` more bytes; appends every chunk finished by them to `out`.
  void Feed(const uint8_t* data, size_t size, std::vector<Chunk>* out);
  // Ends the stream: appends the last, possibly short, chunk (none when the
  // stream is empty or ended on a boundary).
  void Finish(std::vector<Chunk>* out);
  uint64_t TotalBytes() const { return chunkStart + chunkLength; }

 private:
  void EndChunk(std::vector<Chunk>* out);

  ChunkParams params;
  uint64_t maskHard;
  uint64_t maskEasy;
  uint64_t hash = 0;
  uint64_t chunkStart = 0;
  uint32_t chunkLength = 0;
  Sha1 sha;
};

// Chunks a whole buffer at once.
std::vector<Chunk> ChunkBuffer(const uint8_t* data, size_t size, const ChunkParams& params);

}  // namespace DIFF
