// Comparison of a remote file's signature with the chunks of the installed
// copy: the block list that rebuilds the remote file.
#pragma once

#include <cstdint>
#include <vector>

#include "update/diff/chunker.h"
#include "update/diff/signature.h"

namespace DIFF {

// One entry of the block list (24 bytes, the layout of a need record).
struct NeedBlock {
  uint32_t blockType;  // kSourceBlock or kSeedBlock
  uint32_t reserved;
  uint64_t fileOffset;  // source: in the new file; seed: in the installed file
  uint64_t blockLength;
};
static_assert(sizeof(NeedBlock) == 24, "need record layout");

constexpr uint32_t kSourceBlock = 0;  // fetched from the server
constexpr uint32_t kSeedBlock = 2;    // copied from the installed file

// Hashes ranges of the installed file on request (SHA-1 of the bytes).
class LocalRangeHasher {
 public:
  virtual ~LocalRangeHasher() = default;
  // False when the range cannot be read.
  virtual bool Hash(uint64_t offset, uint32_t length, uint8_t sha1[20]) = 0;
};

// Hashes ranges of a buffer.
class MemoryRangeHasher : public LocalRangeHasher {
 public:
  MemoryRangeHasher(const uint8_t* data, uint64_t size) : data(data), size(size) {}
  bool Hash(uint64_t offset, uint32_t length, uint8_t sha1[20]) override;

 private:
  const uint8_t* data;
  uint64_t size;
};

// Builds the block list for `remote` given `local`, the signature of the
// installed file cut with remote.params and hashes of at least
// remote.hashBits bits (only that many are compared). Each remote chunk
// whose length and strong hash equal a local chunk's becomes a seed block (preferring the
// local chunk that continues the previous seed block); the others become
// source blocks. Neighbouring blocks of one type whose ranges touch are
// merged. The block lengths add up to remote.fileSize.
//
// With a `hasher`, remote chunks left over next to a seed block are tried
// once more where they would lie in the installed file if the content
// around the seed block continued there (just after it, or just before
// it), and taken when the strong hash agrees. After an insertion or a
// moved block the chunking of the two files takes a chunk or two to fall
// in step again; this finds those chunks, so mostly only the chunk that
// holds the change itself is fetched.
std::vector<NeedBlock> CompareSignatures(const Signature& remote, const Signature& local,
                                         LocalRangeHasher* hasher = nullptr);

// Sum of the lengths of the source blocks.
uint64_t SourceBytes(const std::vector<NeedBlock>& needs);

}  // namespace DIFF
