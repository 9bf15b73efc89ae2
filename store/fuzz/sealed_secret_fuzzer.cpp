// Opens fuzzer-chosen bytes as a stored sealed secret of a fixed entry with a
// fixed hmac output. Nothing may crash; a blob that opens must be exactly the
// blob that sealing its secret with its nonce gives (no second spelling of a
// sealed secret is accepted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/sealed_secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kHmacOutput[sealing::kHmacOutputBytes] = {
      0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f,
      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};
  sealing::Binding binding;
  binding.scope = sealing::Scope::kRemote;
  binding.domain = u"WORKGROUP";
  binding.user = u"alice";
  binding.credentialId = std::vector<uint8_t>(16, 0xc0);
  SecretBytes secret;
  const sealing::OpenResult result = sealing::Open(kHmacOutput, binding, data, size, &secret);
  if (result != sealing::OpenResult::kOpened) {
    if (!secret.empty()) std::abort();
    return 0;
  }
  std::vector<uint8_t> again;
  if (!sealing::Seal(kHmacOutput, binding, secret.data(), secret.size(), data + 4, &again)) std::abort();
  if (again != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
