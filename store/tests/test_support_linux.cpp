#include "store/tests/test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-store-XXXXXX").string();
  if (mkdtemp(&pattern[0]) != nullptr) path_ = ToUtf16(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(ToUtf8(path_), ignored);
}

bool FileExists(const std::u16string& path) {
  std::error_code ignored;
  return std::filesystem::exists(ToUtf8(path), ignored);
}

std::string ReadFileBytes(const std::u16string& path) {
  std::ifstream in(ToUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(ToUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
