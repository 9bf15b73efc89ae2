#include "update/diff/signature.h"

#include <cstring>

namespace DIFF {
namespace {

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

Signature MakeSignature(const std::vector<Chunk>& chunks, const ChunkParams& params,
                        uint8_t hashLength) {
  Signature signature;
  signature.params = params;
  signature.hashLength = hashLength;
  signature.entries.reserve(chunks.size());
  for (const Chunk& chunk : chunks) {
    SignatureEntry entry{};
    entry.offset = chunk.offset;
    entry.length = chunk.length;
    std::memcpy(entry.hash, chunk.sha1, 20);
    signature.entries.push_back(entry);
    signature.fileSize += chunk.length;
  }
  return signature;
}

std::vector<uint8_t> SerializeSignature(const Signature& signature) {
  std::vector<uint8_t> out;
  out.reserve(kSignatureHeaderSize + signature.entries.size() * (3 + signature.hashLength));
  out.insert(out.end(), {'O', 'S', 'I', 'G'});
  PutLE(out, kSignatureVersion, 2);
  out.push_back(signature.hashLength);
  out.push_back(signature.params.normalization);
  PutLE(out, signature.params.minSize, 4);
  PutLE(out, signature.params.avgSize, 4);
  PutLE(out, signature.params.maxSize, 4);
  PutLE(out, signature.fileSize, 8);
  PutLE(out, signature.entries.size(), 4);
  for (const SignatureEntry& entry : signature.entries) {
    uint32_t length = entry.length;
    do {
      uint8_t byte = length & 0x7F;
      length >>= 7;
      if (length != 0) byte |= 0x80;
      out.push_back(byte);
    } while (length != 0);
    out.insert(out.end(), entry.hash, entry.hash + signature.hashLength);
  }
  return out;
}

bool ParseSignature(const uint8_t* data, size_t size, Signature* out) {
  if (data == nullptr || size < kSignatureHeaderSize || std::memcmp(data, "OSIG", 4) != 0) return false;
  if (GetLE(data + 4, 2) != kSignatureVersion) return false;
  Signature signature;
  signature.hashLength = data[6];
  if (signature.hashLength < 8 || signature.hashLength > 20) return false;
  signature.params.minSize = static_cast<uint32_t>(GetLE(data + 8, 4));
  signature.params.avgSize = static_cast<uint32_t>(GetLE(data + 12, 4));
  signature.params.maxSize = static_cast<uint32_t>(GetLE(data + 16, 4));
  signature.params.normalization = data[7];
  if (!ValidChunkParams(signature.params)) return false;
  signature.fileSize = GetLE(data + 20, 8);
  const uint64_t count = GetLE(data + 28, 4);
  // Every entry takes at least 1 + hashLength bytes; a count that cannot
  // fit is rejected before anything is reserved.
  if (count > (size - kSignatureHeaderSize) / (1u + signature.hashLength)) return false;
  signature.entries.reserve(count);
  size_t pos = kSignatureHeaderSize;
  uint64_t offset = 0;
  for (uint64_t n = 0; n < count; ++n) {
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      if (pos >= size || shift > 21) return false;
      const uint8_t byte = data[pos++];
      length |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    if (length == 0 || length > signature.params.maxSize) return false;
    if (size - pos < signature.hashLength) return false;
    SignatureEntry entry{};
    entry.offset = offset;
    entry.length = static_cast<uint32_t>(length);
    std::memcpy(entry.hash, data + pos, signature.hashLength);
    pos += signature.hashLength;
    offset += length;
    if (offset > signature.fileSize) return false;
    signature.entries.push_back(entry);
  }
  if (pos != size || offset != signature.fileSize) return false;
  *out = std::move(signature);
  return true;
}

}  // namespace DIFF
