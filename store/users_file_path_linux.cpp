// Locations of the users files in Linux test builds: folders chosen by the test.
#include "store/users_file_path.h"

#include <new>

#include <cstdlib>
#include <mutex>

#include "xml/utf_convert.h"

const char16_t kUsersFileName[] = u"/Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml";

namespace {

std::mutex foldersMutex;
std::u16string folders[2];

std::u16string FolderOf(CredentialKind kind) {
  {
    std::lock_guard<std::mutex> lock(foldersMutex);
    const std::u16string& set = folders[kind == CredentialKind::Local ? 0 : 1];
    if (!set.empty()) return set;
  }
  const char* env = std::getenv(kind == CredentialKind::Local ? "OSTREL_TEST_LOCAL_DIR"
                                                              : "OSTREL_TEST_REMOTE_DIR");
  return env == nullptr ? std::u16string() : Marklet::Utf8ToUtf16(env);
}

}  // namespace

void SetUsersFolderForTesting(CredentialKind kind, const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(foldersMutex);
  folders[kind == CredentialKind::Local ? 0 : 1] = folder;
}

std::u16string UsersFilePath(CredentialKind kind) noexcept {
  try {
    const std::u16string folder = FolderOf(kind);
    if (folder.empty()) return std::u16string();
    std::u16string path = folder + kUsersFileName;
    // Same bound as on Windows: the path and its terminator fit in the buffer.
    if (path.size() + 1 > kUsersPathCapacity) return std::u16string();
    return path;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}
