/*
 * Hashes an account's domain and user, joined and converted to UTF-8, into a 32-byte application
 * parameter.
 */
#include "manager/application_parameter.h"

#include <cstring>
#include <string_view>

#include "crypto/sha1.h"
#include "store/text_converter.h"

namespace ostrel {

std::array<uint8_t, 32> ApplicationParameter(const std::u16string& domain,
                                             const std::u16string& user) {
  // Domain and user are joined with no separator before conversion.
  const TextConverter text(domain + user);
  const std::string_view utf8 = text.Utf8();
  Sha1 sha;
  sha.Reset();
  sha.Update(reinterpret_cast<const uint8_t*>(utf8.data()), static_cast<uint32_t>(utf8.size()));
  sha.Final();
  // Value-initialised, so the bytes after the SHA-1 digest stay zero.
  std::array<uint8_t, 32> parameter{};
  std::memcpy(parameter.data(), sha.digest, sizeof(sha.digest));
  return parameter;
}

}  // namespace ostrel
