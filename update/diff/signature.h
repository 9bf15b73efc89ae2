// The signature file: what the publisher writes beside each program file
// and the client compares with the chunks of its installed copy.
//
// Layout (all numbers little-endian):
//   offset  size  field
//        0     4  magic "OSIG"
//        4     2  format version, 2
//        6     1  strong hash length in bits (16 .. 160): the first bits of
//                 each chunk's SHA-1 (bit n is bit n % 8 of byte n / 8)
//        7     1  normalisation level of the chunking (0 .. 3)
//        8     4  minimum chunk size (the chunking parameters, chunker.h)
//       12     4  average chunk size
//       16     4  maximum chunk size
//       20     8  size of the signed file
//       28     4  number of chunks
//       32     1  k, the parameter of the chunk length code (0 .. 24)
//       33        the entries, one per chunk in file order, packed as a bit
//                 stream (least significant bit first, the last byte padded
//                 with zero bits):
//                   chunk length: a 0 bit, then length - average size as
//                     q one bits, a 0 bit and the low k bits (q is that
//                     difference >> k); or, for a length below the average
//                     size, a 1 bit and the length in log2(average) bits;
//                   then the strong hash (hash length bits, bit 0 first).
// Most chunks end a little after the average size (chunker.h), so the
// length costs about 10 bits instead of a fixed 12 or more.
// The chunk lengths add up to the file size; the file ends after the last
// entry's padding. A client reads the parameters from the header and chunks
// its own copy the same way, so publisher and client never need to agree
// beforehand. Version 1 files (fixed 8-byte hashes) are refused: the update
// then takes the full package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/diff/chunker.h"

namespace DIFF {

constexpr uint16_t kSignatureVersion = 2;
constexpr size_t kSignatureHeaderSize = 33;
constexpr unsigned kMinHashBits = 16;
constexpr unsigned kMaxHashBits = 160;

// Bits of margin above the number of chunk pairs that could be taken for
// one another (see ChooseHashBits): at most one wrong match in 2^13 updates.
constexpr unsigned kFalseMatchMarginBits = 13;

struct SignatureEntry {
  uint64_t offset;  // derived from the lengths before it
  uint32_t length;
  uint8_t hash[20];  // the first hashBits bits of the SHA-1; the rest zero
};

struct Signature {
  ChunkParams params{};
  unsigned hashBits = kMaxHashBits;
  uint64_t fileSize = 0;
  std::vector<SignatureEntry> entries;
};

// The strong hash length for a file cut into `chunks`, sized from the chunk
// count the way a fixed-block scheme sizes its strong sum from the file's
// length. The client looks each of the n new chunks up among the installed
// copy's chunks of the same length, and tries up to two more places next to
// each copied block. With c the largest number of new chunks sharing one
// length, an installed copy of about n chunks offers at most n * (c + 2)
// candidate pairs whatever its lengths are; the hash gets log2 of that plus
// kFalseMatchMarginBits. A wrong match is not a wrong update: the rebuilt
// file's SHA-1 is checked before it is used, and a mismatch takes the full
// package; the margin only keeps that fallback rare.
unsigned ChooseHashBits(const std::vector<Chunk>& chunks);

// Keeps the first `bits` bits of `hash` (the bit order above) and clears
// the rest of the 20 bytes.
void TruncateHash(uint8_t hash[20], unsigned bits);

// The signature of `chunks` (a whole file's chunking with `params`), with
// hashes of `hashBits` bits (16 .. 160), or of ChooseHashBits(chunks).
Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params,
                        unsigned hashBits);
Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params);

// Serialises `signature` in the layout above, with the k that makes it
// shortest. Entries are written as they are (a zero or oversized length
// too), so tests can build damaged files.
std::vector<uint8_t> SerializeSignature(const Signature& signature);

// Parses a signature file. Returns false (and leaves `out` unspecified) for
// a wrong magic or version, bad parameters, hash length or k, a chunk length
// of 0 or above the maximum, lengths that do not add up to the file size, a
// count that does not match the entries, padding that is not zero, or bytes
// after the last entry.
bool ParseSignature(const uint8_t* data, size_t size, Signature* out);

}  // namespace DIFF
