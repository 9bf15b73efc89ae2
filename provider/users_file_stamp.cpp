#include "provider/users_file_stamp.h"

#include "common/file_replace.h"
#include "common/secure_wipe.h"
#include "crypto/sha256.h"
#include "store/users_store.h"

namespace ostrel {

namespace {

// Users files are small; anything larger is not one the store would load.
constexpr size_t kStampMaxBytes = 64u * 1024u * 1024u;

}  // namespace

UsersFileStamp StampUsersFile(const std::u16string& path) noexcept {
  UsersFileStamp stamp;
  if (path.empty()) return stamp;
  try {
    std::string bytes;
    if (ReadWholeFile(path, bytes, kStampMaxBytes) != ReadResult::Read) return stamp;
    stamp.path = path;
    Sha256Hash(bytes.data(), static_cast<int32_t>(bytes.size()), stamp.digest.data());
    // The file holds protected blobs only, but its copy goes the way of
    // everything read next to secrets.
    if (!bytes.empty()) SecureWipe(bytes.data(), bytes.size());
    stamp.valid = true;
  } catch (...) {
    stamp = UsersFileStamp();
  }
  return stamp;
}

UsersFileStamp StampUsersFile(CredentialKind kind) noexcept {
  return StampUsersFile(UsersFileOf(kind).path);
}

}  // namespace ostrel
