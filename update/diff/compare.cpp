#include "update/diff/compare.h"

#include <cstring>

#include <string>
#include <unordered_map>
#include "crypto/sha1.h"

namespace DIFF {

bool MemoryRangeHasher::Hash(uint64_t offset, uint32_t length, uint8_t sha1[20]) {
  if (offset > size || length > size - offset) return false;
  Sha1 sha;
  sha.Reset();
  sha.Update(data + offset, length);
  sha.Final();
  std::memcpy(sha1, sha.digest, 20);
  return true;
}

namespace {

constexpr uint64_t kUnmatched = ~uint64_t{0};

}  // namespace

std::vector<NeedBlock> CompareSignatures(const Signature& remote, const Signature& localSignature,
                                         LocalRangeHasher* hasher) {
  const std::vector<SignatureEntry>& local = localSignature.entries;
  const size_t hashBytes = (remote.hashBits + 7) / 8;
  // Key: the hash's first remote.hashBits bits and the length.
  auto keyOf = [&](const uint8_t* hash, uint32_t length) {
    uint8_t kept[20];
    std::memcpy(kept, hash, 20);
    TruncateHash(kept, remote.hashBits);
    std::string key(reinterpret_cast<const char*>(kept), hashBytes);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    return key;
  };
  std::unordered_map<std::string, uint64_t> localByKey;  // key -> first offset
  std::unordered_map<uint64_t, size_t> localByOffset;    // offset -> index
  localByKey.reserve(local.size());
  localByOffset.reserve(local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    localByKey.emplace(keyOf(local[i].hash, local[i].length), local[i].offset);
    localByOffset.emplace(local[i].offset, i);
  }

  // Where each remote chunk lies in the installed file, if anywhere.
  const std::vector<SignatureEntry>& entries = remote.entries;
  std::vector<uint64_t> at(entries.size(), kUnmatched);
  for (size_t k = 0; k < entries.size(); ++k) {
    const SignatureEntry& entry = entries[k];
    const auto found = localByKey.find(keyOf(entry.hash, entry.length));
    if (found == localByKey.end()) continue;
    at[k] = found->second;
    // A repeated chunk is taken from where the previous one ends when the
    // same content lies there, so the two blocks merge.
    if (k > 0 && at[k - 1] != kUnmatched) {
      const uint64_t next = at[k - 1] + entries[k - 1].length;
      const auto there = localByOffset.find(next);
      if (there != localByOffset.end() && local[there->second].length == entry.length &&
          keyOf(local[there->second].hash, entry.length) == keyOf(entry.hash, entry.length)) {
        at[k] = next;
      }
    }
  }
  if (hasher != nullptr) {
    const uint64_t localSize = localSignature.fileSize;
    auto tryAt = [&](size_t k, uint64_t offset) {
      uint8_t sha1[20];
      if (offset > localSize || entries[k].length > localSize - offset) return false;
      if (!hasher->Hash(offset, entries[k].length, sha1) ||
          keyOf(sha1, entries[k].length) != keyOf(entries[k].hash, entries[k].length)) {
        return false;
      }
      at[k] = offset;
      return true;
    };
    for (size_t k = 1; k < entries.size(); ++k) {
      if (at[k] == kUnmatched && at[k - 1] != kUnmatched)
        tryAt(k, at[k - 1] + entries[k - 1].length);
    }
    for (size_t k = entries.size(); k-- > 1;) {
      if (at[k - 1] == kUnmatched && at[k] != kUnmatched && at[k] >= entries[k - 1].length) {
        tryAt(k - 1, at[k] - entries[k - 1].length);
      }
    }
  }

  std::vector<NeedBlock> needs;
  for (size_t k = 0; k < entries.size(); ++k) {
    NeedBlock block{kSourceBlock, 0, entries[k].offset, entries[k].length};
    if (at[k] != kUnmatched) {
      block.blockType = kSeedBlock;
      block.fileOffset = at[k];
    }
    if (!needs.empty() && needs.back().blockType == block.blockType &&
        needs.back().fileOffset + needs.back().blockLength == block.fileOffset) {
      needs.back().blockLength += block.blockLength;
    } else {
      needs.push_back(block);
    }
  }
  return needs;
}

uint64_t SourceBytes(const std::vector<NeedBlock>& needs) {
  uint64_t total = 0;
  for (const NeedBlock& block : needs) {
    if (block.blockType == kSourceBlock) total += block.blockLength;
  }
  return total;
}

}  // namespace DIFF
