// Feeds arbitrary bytes to the signature-file parser as the server's
// signature, and compares a parsed one with a small local file's chunks:
// the block list must always add up to the announced file size.
#include <cstddef>
#include <cstdint>

#include "update/diff/compare.h"
#include "update/diff/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DIFF::Signature remote;
  if (!DIFF::ParseSignature(data, size, &remote)) return 0;
  const size_t localSize = size < 20000 ? size : 20000;
  const DIFF::Signature local =
      DIFF::MakeSignature(DIFF::ChunkBuffer(data, localSize, remote.params), remote.params, remote.hashBits);
  uint64_t total = 0;
  DIFF::MemoryRangeHasher hasher(data, localSize);
  for (const DIFF::NeedBlock& block : DIFF::CompareSignatures(remote, local, &hasher)) total += block.blockLength;
  if (total != remote.fileSize) __builtin_trap();
  return 0;
}
