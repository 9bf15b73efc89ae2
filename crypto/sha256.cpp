// SHA-256 context operations: buffering, padding and the operations table.
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/sha_backend.h"

const Sha256Operations kSha256Operations = {Sha256Init, Sha256Update, Sha256Final, Sha256Hash,
                                            kSha256DigestSize};

const Sha256Operations* Sha256Init(Sha256* context) {
  static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  context->operations = &kSha256Operations;
  context->count = 0;
  std::memcpy(context->state, kInitial, sizeof(kInitial));
  return context->operations;
}

void Sha256Update(Sha256* context, const void* data, int32_t length) {
  if (length <= 0 || data == nullptr) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t remaining = static_cast<size_t>(length);
  size_t used = static_cast<size_t>(context->count & 63);
  context->count += remaining;
  if (used != 0) {
    const size_t take = remaining < 64 - used ? remaining : 64 - used;
    std::memcpy(context->block + used, in, take);
    in += take;
    remaining -= take;
    used += take;
    if (used < 64) return;
    keycrypto::Sha256Blocks(context->state, context->block, 1);
  }
  const size_t whole = remaining / 64;
  if (whole != 0) {
    keycrypto::Sha256Blocks(context->state, in, whole);
    in += whole * 64;
    remaining -= whole * 64;
  }
  if (remaining != 0) std::memcpy(context->block, in, remaining);
}

const uint8_t* Sha256Final(Sha256* context) {
  const uint64_t bitLength = context->count * 8;
  size_t used = static_cast<size_t>(context->count & 63);
  context->block[used++] = 0x80;
  if (used > 56) {
    std::memset(context->block + used, 0, 64 - used);
    keycrypto::Sha256Blocks(context->state, context->block, 1);
    used = 0;
  }
  std::memset(context->block + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) context->block[56 + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
  keycrypto::Sha256Blocks(context->state, context->block, 1);
  for (int i = 0; i < 8; ++i) {
    context->block[4 * i + 0] = static_cast<uint8_t>(context->state[i] >> 24);
    context->block[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
    context->block[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
    context->block[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
  }
  return context->block;
}

const uint8_t* Sha256Hash(const void* data, int32_t length, uint8_t* digest) {
  Sha256 context;
  Sha256Init(&context);
  Sha256Update(&context, data, length);
  std::memcpy(digest, Sha256Final(&context), kSha256DigestSize);
  return digest;
}
