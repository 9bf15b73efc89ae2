// Data protection through the Windows data-protection API.
#include "store/protect.h"

#include <windows.h>
#include <dpapi.h>

#include <cstring>

namespace {

// Input descriptors of DPAPI take non-const pointers; the API does not write them.
DATA_BLOB InputBlob(const uint8_t* data, size_t length) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(length);
  in.pbData = const_cast<BYTE*>(data);
  return in;
}

// Releases a DPAPI output buffer, wiping it first when it held plaintext.
class DpapiOutput {
 public:
  explicit DpapiOutput(bool secret) : secret_(secret) { blob.cbData = 0; blob.pbData = nullptr; }
  ~DpapiOutput() {
    if (blob.pbData == nullptr) return;
    if (secret_) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  DpapiOutput(const DpapiOutput&) = delete;
  DpapiOutput& operator=(const DpapiOutput&) = delete;
  DATA_BLOB blob;

 private:
  bool secret_;
};

}  // namespace

bool PlatformProtect(const uint8_t* data, size_t length, const uint8_t* entropy,
                     size_t entropyLength, uint32_t flags, std::vector<uint8_t>& blob) {
  if (length > 0xFFFFFFFFu || entropyLength > 0xFFFFFFFFu) return false;
  DATA_BLOB in = InputBlob(data, length);
  DATA_BLOB extra = InputBlob(entropy, entropyLength);
  DpapiOutput out(false);
  // Never a prompt: the logon process and the key service have no one to
  // show it to, and a blocked prompt would hold the logon screen.
  if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, flags | CRYPTPROTECT_UI_FORBIDDEN, &out.blob) ||
      out.blob.pbData == nullptr) {
    return false;
  }
  if (blob.size() != out.blob.cbData) blob.resize(out.blob.cbData);
  if (out.blob.cbData != 0) std::memcpy(blob.data(), out.blob.pbData, out.blob.cbData);
  return true;
}

bool PlatformUnprotect(const uint8_t* blob, size_t blobLength, const uint8_t* entropy,
                       size_t entropyLength, std::vector<uint8_t>& plaintext) {
  if (blobLength > 0xFFFFFFFFu || entropyLength > 0xFFFFFFFFu) return false;
  DATA_BLOB in = InputBlob(blob, blobLength);
  DATA_BLOB extra = InputBlob(entropy, entropyLength);
  DpapiOutput out(true);
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob) ||
      out.blob.pbData == nullptr) {
    return false;
  }
  plaintext.assign(out.blob.pbData, out.blob.pbData + out.blob.cbData);
  return true;
}
