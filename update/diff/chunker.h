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

// The sizes the publisher uses: 1 KiB on average, no cut before 768 bytes,
// a forced cut at 4 KiB, normalisation 2 (chunks end mostly a few hundred
// bytes after the average). Chosen with the benchmark (update/bench), which
// weighs the signature file against the ranges fetched: between two release
// builds of the manager most of the code section changes (every reference
// from code to data moves), so small chunks save more of the rest than
// their entries cost; 4 KiB chunks fetched a sixth more in all, 512-byte
// ones gain little on programs and make the signature of a large file grow.
// Against a fixed-block rolling-checksum scheme with a signature of the
// same size these fetch less on release builds, scattered edits, moved
// blocks and appended data. Normalisation 3 resynchronises more slowly
// after a change in densely edited code; 1 spreads the sizes, so a change
// falls more often into a large chunk. A minimum of 768 rather than 512
// fetches about as much and leaves more bytes unhashed (chunking speed).
constexpr ChunkParams kDefaultChunkParams{768, 1024, 4096, 2};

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
