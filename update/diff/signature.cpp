#include "update/diff/signature.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "update/diff/bit_stream.h"

namespace DIFF {
namespace {

constexpr unsigned kMaxLengthParameter = 24;

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Number of bits needed to write values below `limit` (limit >= 1).
unsigned BitsBelow(uint64_t limit) {
  unsigned bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < limit) ++bits;
  return bits;
}

unsigned Log2(uint32_t powerOfTwo) {
  return BitsBelow(powerOfTwo);
}

// Bits the length code spends on `length` with parameter k.
uint64_t LengthCodeBits(uint32_t length, const ChunkParams& params, unsigned k) {
  if (length < params.avgSize) return 1 + Log2(params.avgSize);
  return 1 + ((uint64_t{length} - params.avgSize) >> k) + 1 + k;
}

void PutLength(BitWriter& bits, uint32_t length, const ChunkParams& params, unsigned k) {
  if (length < params.avgSize) {
    bits.Put(1, 1);
    bits.Put(length, Log2(params.avgSize));
    return;
  }
  bits.Put(0, 1);
  const uint32_t difference = length - params.avgSize;
  for (uint32_t q = difference >> k; q > 0; --q) bits.Put(1, 1);
  bits.Put(0, 1);
  bits.Put(difference, k);
}

// Reads one length code; false when the stream ends or the length would
// exceed the maximum chunk size.
bool GetLength(BitReader& bits, const ChunkParams& params, unsigned k, uint32_t* length) {
  uint64_t flag = 0, value = 0;
  if (!bits.Get(1, &flag)) return false;
  if (flag == 1) {
    if (!bits.Get(Log2(params.avgSize), &value)) return false;
    *length = static_cast<uint32_t>(value);
    return true;
  }
  const uint64_t maxQuotient = (uint64_t{params.maxSize} - params.avgSize) >> k;
  uint64_t q = 0;
  for (;;) {
    uint64_t bit = 0;
    if (!bits.Get(1, &bit)) return false;
    if (bit == 0) break;
    if (++q > maxQuotient) return false;
  }
  if (!bits.Get(k, &value)) return false;
  const uint64_t total = params.avgSize + ((q << k) | value);
  if (total > params.maxSize) return false;
  *length = static_cast<uint32_t>(total);
  return true;
}

}  // namespace

unsigned ChooseHashBits(const std::vector<Chunk>& chunks) {
  std::unordered_map<uint32_t, uint64_t> perLength;
  uint64_t mostSharingOneLength = 0;
  for (const Chunk& chunk : chunks) {
    mostSharingOneLength = std::max(mostSharingOneLength, ++perLength[chunk.length]);
  }
  const uint64_t pairs = std::max<uint64_t>(1, chunks.size()) * (mostSharingOneLength + 2);
  const unsigned bits = BitsBelow(pairs) + kFalseMatchMarginBits;
  return std::clamp(bits, kMinHashBits, kMaxHashBits);
}

void TruncateHash(uint8_t hash[20], unsigned bits) {
  for (unsigned i = 0; i < 20; ++i) {
    if (bits >= 8 * (i + 1)) continue;
    const unsigned keep = bits > 8 * i ? bits - 8 * i : 0;
    hash[i] &= static_cast<uint8_t>((1u << keep) - 1);
  }
}

Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params,
                        unsigned hashBits) {
  Signature signature;
  signature.params = params;
  signature.hashBits = hashBits;
  signature.entries.reserve(chunks.size());
  for (const Chunk& chunk : chunks) {
    SignatureEntry entry{};
    entry.offset = chunk.offset;
    entry.length = chunk.length;
    std::memcpy(entry.hash, chunk.sha1, 20);
    TruncateHash(entry.hash, hashBits);
    signature.entries.push_back(entry);
    signature.fileSize += chunk.length;
  }
  return signature;
}

Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params) {
  return MakeSignature(chunks, params, ChooseHashBits(chunks));
}

std::vector<uint8_t> SerializeSignature(const Signature& signature) {
  const ChunkParams& params = signature.params;
  unsigned bestK = 0;
  uint64_t bestBits = ~uint64_t{0};
  for (unsigned k = 0; k <= kMaxLengthParameter; ++k) {
    uint64_t bits = 0;
    for (const SignatureEntry& entry : signature.entries)
      bits += LengthCodeBits(entry.length, params, k);
    if (bits < bestBits) {
      bestBits = bits;
      bestK = k;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(kSignatureHeaderSize +
              (bestBits + signature.entries.size() * signature.hashBits) / 8 + 1);
  out.insert(out.end(), {'O', 'S', 'I', 'G'});
  PutLE(out, kSignatureVersion, 2);
  out.push_back(static_cast<uint8_t>(signature.hashBits));
  out.push_back(params.normalization);
  PutLE(out, params.minSize, 4);
  PutLE(out, params.avgSize, 4);
  PutLE(out, params.maxSize, 4);
  PutLE(out, signature.fileSize, 8);
  PutLE(out, signature.entries.size(), 4);
  out.push_back(static_cast<uint8_t>(bestK));
  BitWriter bits(&out);
  for (const SignatureEntry& entry : signature.entries) {
    PutLength(bits, entry.length, params, bestK);
    for (unsigned done = 0; done < signature.hashBits; done += 8) {
      bits.Put(entry.hash[done / 8], std::min(8u, signature.hashBits - done));
    }
  }
  bits.Flush();
  return out;
}

bool ParseSignature(const uint8_t* data, size_t size, Signature* out) {
  if (data == nullptr || size < kSignatureHeaderSize || std::memcmp(data, "OSIG", 4) != 0)
    return false;
  if (GetLE(data + 4, 2) != kSignatureVersion) return false;
  Signature signature;
  signature.hashBits = data[6];
  if (signature.hashBits < kMinHashBits || signature.hashBits > kMaxHashBits) return false;
  signature.params.minSize = static_cast<uint32_t>(GetLE(data + 8, 4));
  signature.params.avgSize = static_cast<uint32_t>(GetLE(data + 12, 4));
  signature.params.maxSize = static_cast<uint32_t>(GetLE(data + 16, 4));
  signature.params.normalization = data[7];
  if (!ValidChunkParams(signature.params)) return false;
  signature.fileSize = GetLE(data + 20, 8);
  const uint64_t count = GetLE(data + 28, 4);
  const unsigned k = data[32];
  if (k > kMaxLengthParameter) return false;
  BitReader bits(data + kSignatureHeaderSize, size - kSignatureHeaderSize);
  // Every entry takes at least hashBits + 2 bits; a count that cannot fit
  // is rejected before anything is reserved.
  if (count > bits.BitsLeft() / (signature.hashBits + 2)) return false;
  signature.entries.reserve(count);
  uint64_t offset = 0;
  for (uint64_t n = 0; n < count; ++n) {
    SignatureEntry entry{};
    if (!GetLength(bits, signature.params, k, &entry.length)) return false;
    if (entry.length == 0) return false;
    for (unsigned done = 0; done < signature.hashBits; done += 8) {
      uint64_t byte = 0;
      if (!bits.Get(std::min(8u, signature.hashBits - done), &byte)) return false;
      entry.hash[done / 8] = static_cast<uint8_t>(byte);
    }
    entry.offset = offset;
    offset += entry.length;
    if (offset > signature.fileSize) return false;
    signature.entries.push_back(entry);
  }
  if (!bits.AtPaddedEnd() || offset != signature.fileSize) return false;
  *out = std::move(signature);
  return true;
}

}  // namespace DIFF
