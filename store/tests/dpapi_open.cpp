// Test helper (Windows), independent of the store's code: opens a protected
// blob with CryptUnprotectData, or shows a file's owner and DACL.
// usage: dpapi_open unprotect ENTROPY|- BLOB_FILE OUT_FILE
//          exit 0 and the plaintext in OUT_FILE, or exit 1 when it does not open
//        dpapi_open dacl FILE
//          prints "owner=<SID>" and "dacl=<SDDL>" lines
#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadAll(const char* path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

int Unprotect(const char* entropyText, const char* blobPath, const char* outPath) {
  std::vector<unsigned char> blob;
  if (!ReadAll(blobPath, blob)) return 2;
  DATA_BLOB in = {static_cast<DWORD>(blob.size()), blob.data()};
  std::string entropyBytes = entropyText;
  DATA_BLOB entropy = {static_cast<DWORD>(entropyBytes.size()),
                       reinterpret_cast<BYTE*>(&entropyBytes[0])};
  const bool useEntropy = std::strcmp(entropyText, "-") != 0;
  DATA_BLOB out = {0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, useEntropy ? &entropy : nullptr, nullptr, nullptr, 0, &out)) {
    std::printf("CryptUnprotectData failed: %lu\n", GetLastError());
    return 1;
  }
  FILE* f = std::fopen(outPath, "wb");
  const bool written = f != nullptr && std::fwrite(out.pbData, 1, out.cbData, f) == out.cbData;
  if (f != nullptr) std::fclose(f);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return written ? 0 : 2;
}

int ShowDacl(const char* path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return 2;
  }
  LPSTR ownerText = nullptr;
  LPSTR daclText = nullptr;
  if (owner != nullptr && ConvertSidToStringSidA(owner, &ownerText)) {
    std::printf("owner=%s\n", ownerText);
    LocalFree(ownerText);
  }
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                          &daclText, nullptr)) {
    std::printf("dacl=%s\n", daclText);
    LocalFree(daclText);
  }
  LocalFree(sd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "unprotect") == 0) return Unprotect(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "dacl") == 0) return ShowDacl(argv[2]);
  std::fprintf(stderr, "usage: dpapi_open unprotect ENTROPY|- BLOB OUT | dacl FILE\n");
  return 64;
}
