#include "update/diff/compare.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace DIFF {

std::vector<NeedBlock> CompareSignatures(const Signature& remote, const Signature& localSignature) {
  const std::vector<SignatureEntry>& local = localSignature.entries;
  // Key: strong hash prefix and length.
  auto keyOf = [&](const uint8_t* hash, uint32_t length) {
    std::string key(reinterpret_cast<const char*>(hash), remote.hashLength);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    return key;
  };
  std::unordered_map<std::string, uint64_t> localByKey;  // key -> first offset
  std::unordered_map<uint64_t, size_t> localByOffset;     // offset -> index
  localByKey.reserve(local.size());
  localByOffset.reserve(local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    localByKey.emplace(keyOf(local[i].hash, local[i].length), local[i].offset);
    localByOffset.emplace(local[i].offset, i);
  }

  std::vector<NeedBlock> needs;
  for (const SignatureEntry& entry : remote.entries) {
    NeedBlock block{kSourceBlock, 0, entry.offset, entry.length};
    const auto found = localByKey.find(keyOf(entry.hash, entry.length));
    if (found != localByKey.end()) {
      block.blockType = kSeedBlock;
      block.fileOffset = found->second;
      // A repeated chunk is taken from where the previous seed block ends
      // when the same content lies there, so the two blocks merge.
      if (!needs.empty() && needs.back().blockType == kSeedBlock) {
        const uint64_t next = needs.back().fileOffset + needs.back().blockLength;
        const auto at = localByOffset.find(next);
        if (at != localByOffset.end() && local[at->second].length == entry.length &&
            std::memcmp(local[at->second].hash, entry.hash, remote.hashLength) == 0) {
          block.fileOffset = next;
        }
      }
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
