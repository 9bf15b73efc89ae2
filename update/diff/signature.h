// The signature file: what the publisher writes beside each program file
// and the client compares with the chunks of its installed copy.
//
// Layout (all numbers little-endian):
//   offset  size  field
//        0     4  magic "OSIG"
//        4     2  format version, 1
//        6     1  strong hash length in bytes (8 .. 20): the first bytes of
//                 each chunk's SHA-1
//        7     1  normalisation level of the chunking (0 .. 3)
//        8     4  minimum chunk size (the chunking parameters, chunker.h)
//       12     4  average chunk size
//       16     4  maximum chunk size
//       20     8  size of the signed file
//       28     4  number of chunks
//       32        one entry per chunk, in file order:
//                   chunk length as unsigned LEB128 (1 .. 4 bytes),
//                   then the strong hash (hash length bytes)
// The chunk lengths add up to the file size; the file ends after the last
// entry. A client reads the parameters from the header and chunks its own
// copy the same way, so publisher and client never need to agree beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/diff/chunker.h"

namespace DIFF {

constexpr uint16_t kSignatureVersion = 1;
constexpr size_t kSignatureHeaderSize = 32;
// 8 bytes of SHA-1: chunks are compared only with chunks of the same
// length, and a wrong match would only give a rebuilt file whose digest
// fails (the update then takes the full package), so collision resistance
// is not needed, only rarity: 64 bits make a false match across a million
// chunk pairs about one in 10^13.
constexpr uint8_t kDefaultHashLength = 8;

struct SignatureEntry {
  uint64_t offset;  // derived from the lengths before it
  uint32_t length;
  uint8_t hash[20];  // the first hashLength bytes are meaningful
};

struct Signature {
  ChunkParams params{};
  uint8_t hashLength = kDefaultHashLength;
  uint64_t fileSize = 0;
  std::vector<SignatureEntry> entries;
};

// The signature of `chunks` (a whole file's chunking with `params`).
Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params,
                        uint8_t hashLength = kDefaultHashLength);
// Serialises `signature` in the layout above.
std::vector<uint8_t> SerializeSignature(const Signature& signature);
// Parses a signature file. Returns false (and leaves `out` unspecified) for
// a wrong magic or version, bad parameters or hash length, a chunk length of
// 0 or above the maximum, lengths that do not add up to the file size, a
// count that does not match the entries, or bytes after the last entry.
bool ParseSignature(const uint8_t* data, size_t size, Signature* out);

}  // namespace DIFF
