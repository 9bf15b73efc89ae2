// Publishing a release folder: every program file (a file starting with
// "MZ") must carry an Authenticode signature, and each gets a signature
// file "<name>.sig" for the differential download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updateserver {

// True when `bytes` is a PE image whose security directory holds a
// WIN_CERTIFICATE of type PKCS#7 signed data inside the file. Checks only
// that the signature is present and well placed; whether it is trusted is
// the client's check.
bool HasAuthenticodeSignature(const std::vector<uint8_t>& bytes);

struct PublishResult {
  bool ok = false;
  std::vector<std::string> lines;  // what was done or why it failed
};

// Writes "<name>.sig" beside every servable file of `folder` that is not
// itself a signature file. Fails, writing nothing, when a program file has
// no Authenticode signature (unless `allowUnsigned`).
PublishResult PublishFolder(const std::string& folder, bool allowUnsigned);

}  // namespace updateserver
