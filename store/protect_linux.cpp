// TEST MODEL ONLY - NOT FOR PRODUCTION. See protect_test_model.h.
//
// Blob layout (all integers little-endian):
//   magic "OSTBLOB1" (8) | scope (1: 0 account, 1 machine) | nonce (8) |
//   plaintext length (4) | masked plaintext | check value (8)
// The mask and the check value are derived from the entropy, the scope, the
// account (account scope only) and the nonce, so opening with another entropy
// or as another account fails the check. Any change of length fails too.
#include "store/protect.h"
#include "store/protect_test_model.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "common/secure_wipe.h"

namespace {

constexpr char kMagic[8] = {'O', 'S', 'T', 'B', 'L', 'O', 'B', '1'};
constexpr size_t kHeaderSize = 8 + 1 + 8 + 4;
constexpr size_t kCheckSize = 8;

std::mutex accountMutex;
std::string accountOverride;

std::string CurrentAccount() {
  std::lock_guard<std::mutex> lock(accountMutex);
  if (!accountOverride.empty()) return accountOverride;
  return "uid:" + std::to_string(getuid());
}

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t Absorb(uint64_t state, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) state = Mix(state ^ data[i]);
  return Mix(state ^ length);
}

// Key of one blob: everything the blob is bound to.
uint64_t BlobKey(const uint8_t* entropy, size_t entropyLength, uint8_t scope, uint64_t nonce) {
  uint64_t k = Absorb(0x6F737472656C0001ull, entropy, entropyLength);
  k = Mix(k ^ scope);
  if (scope == 0) {
    const std::string account = CurrentAccount();
    k = Absorb(k, reinterpret_cast<const uint8_t*>(account.data()), account.size());
  }
  return Mix(k ^ nonce);
}

uint8_t MaskByte(uint64_t key, size_t i) { return static_cast<uint8_t>(Mix(key + i) >> 24); }

void PutLE(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

uint64_t NewNonce() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return Mix(static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32) ^
             Mix(counter.fetch_add(1)));
}

}  // namespace

void SetProtectionAccountForTesting(const std::string& account) {
  std::lock_guard<std::mutex> lock(accountMutex);
  accountOverride = account;
}

bool PlatformProtect(const uint8_t* data, size_t length, const uint8_t* entropy,
                     size_t entropyLength, uint32_t flags, std::vector<uint8_t>& blob) {
  if (length > 0xFFFFFFFFu) return false;
  const uint8_t scope = (flags & kProtectLocalMachine) ? 1 : 0;
  const uint64_t nonce = NewNonce();
  const uint64_t key = BlobKey(entropy, entropyLength, scope, nonce);
  std::vector<uint8_t> out(kHeaderSize + length + kCheckSize);
  std::memcpy(out.data(), kMagic, 8);
  out[8] = scope;
  PutLE(&out[9], nonce, 8);
  PutLE(&out[17], length, 4);
  for (size_t i = 0; i < length; ++i) out[kHeaderSize + i] = data[i] ^ MaskByte(key, i);
  PutLE(&out[kHeaderSize + length], Absorb(key, data, length), 8);
  blob.swap(out);
  return true;
}

bool PlatformUnprotect(const uint8_t* blob, size_t blobLength, const uint8_t* entropy,
                       size_t entropyLength, std::vector<uint8_t>& plaintext) {
  if (blob == nullptr || blobLength < kHeaderSize + kCheckSize) return false;
  if (std::memcmp(blob, kMagic, 8) != 0 || blob[8] > 1) return false;
  const size_t length = GetLE(&blob[17], 4);
  if (blobLength != kHeaderSize + length + kCheckSize) return false;
  const uint64_t key = BlobKey(entropy, entropyLength, blob[8], GetLE(&blob[9], 8));
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = blob[kHeaderSize + i] ^ MaskByte(key, i);
  if (Absorb(key, out.data(), length) != GetLE(&blob[kHeaderSize + length], 8)) {
    if (length != 0) SecureWipe(out.data(), length);
    return false;
  }
  plaintext.swap(out);
  return true;
}
