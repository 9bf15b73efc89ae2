// SHA-1 context operations: buffering, padding, clearing and hex report.
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/sha_backend.h"

namespace {

uint64_t ByteCount(const Sha1& context) {
  return ((uint64_t(context.bitCount[1]) << 32) | context.bitCount[0]) >> 3;
}

void AddBytes(Sha1* context, uint32_t length) {
  uint64_t bits = (uint64_t(context->bitCount[1]) << 32) | context->bitCount[0];
  bits += uint64_t(length) << 3;
  context->bitCount[0] = static_cast<uint32_t>(bits);
  context->bitCount[1] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

void Sha1::Reset() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  state[4] = 0xc3d2e1f0;
  bitCount[0] = 0;
  bitCount[1] = 0;
}

void Sha1::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  size_t used = static_cast<size_t>(ByteCount(*this) & 63);
  AddBytes(this, length);
  size_t remaining = length;
  if (used != 0) {
    const size_t take = remaining < 64 - used ? remaining : 64 - used;
    std::memcpy(block + used, data, take);
    data += take;
    remaining -= take;
    used += take;
    if (used < 64) return;
    keycrypto::Sha1Blocks(state, block, 1, workspace);
  }
  const size_t whole = remaining / 64;
  if (whole != 0) {
    keycrypto::Sha1Blocks(state, data, whole, workspace);
    data += whole * 64;
    remaining -= whole * 64;
  }
  if (remaining != 0) std::memcpy(block, data, remaining);
}

void Sha1::Final() {
  const uint64_t bits = (uint64_t(bitCount[1]) << 32) | bitCount[0];
  size_t used = static_cast<size_t>((bits >> 3) & 63);
  block[used++] = 0x80;
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    keycrypto::Sha1Blocks(state, block, 1, workspace);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  keycrypto::Sha1Blocks(state, block, 1, workspace);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i + 0] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  // Leave nothing of the message behind: clear the input and chaining value
  // and push the cleared block through the compression once more. The
  // instruction path keeps its schedule in registers, so the schedule buffer
  // is cleared as well.
  std::memset(block, 0, sizeof(block));
  std::memset(state, 0, sizeof(state));
  bitCount[0] = 0;
  bitCount[1] = 0;
  keycrypto::Sha1Blocks(state, block, 1, workspace);
  std::memset(workspace, 0, sizeof(workspace));
}

namespace {

template <typename Text>
void AppendHex(const uint8_t digest[20], Text* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 20; ++i) {
    text->push_back(static_cast<typename Text::value_type>(kDigits[digest[i] >> 4]));
    text->push_back(static_cast<typename Text::value_type>(kDigits[digest[i] & 15]));
  }
}

}  // namespace

void Sha1::Report(std::u16string* text) const { AppendHex(digest, text); }
void Sha1::Report(std::string* text) const { AppendHex(digest, text); }
