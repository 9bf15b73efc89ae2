/*
 * Implements the scratch folder and whole-file helpers on Linux with std::filesystem, standard
 * streams and POSIX calls. Paths arrive as UTF-16 and are converted to UTF-8 before each call.
 */
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/testing/scratch_files.h"

namespace testsupport {

ScratchFolder::ScratchFolder() {
  // mkdtemp needs a writable pattern ending in six X's, which it replaces in place with a unique
  // name.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  // On failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = ToUtf16(pattern);
}

ScratchFolder::~ScratchFolder() {
  // Failures are ignored: a destructor must not throw.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(ToUtf8(path_), ignored);
}

std::vector<std::u16string> ScratchFolder::Names() const {
  std::vector<std::u16string> names;
  std::error_code ignored;
  // With the error_code form, a missing or unreadable folder gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(ToUtf8(path_), ignored)) {
    names.push_back(ToUtf16(entry.path().filename().string()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::u16string& path) {
  std::error_code ignored;
  return std::filesystem::exists(ToUtf8(path), ignored);
}

std::string ReadFileBytes(const std::u16string& path) {
  std::ifstream in(ToUtf8(path), std::ios::binary);
  std::string bytes;
  char chunk[65536];
  // The last, partial chunk makes read() fail but leaves gcount() above zero, so it is still
  // appended. A file that cannot be opened gives an empty string.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(ToUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // False when the open or the write failed.
  return static_cast<bool>(out);
}

// Fails when anything already has that name.
bool CreateFolder(const std::u16string& path) { return ::mkdir(ToUtf8(path).c_str(), 0755) == 0; }

}  // namespace testsupport
