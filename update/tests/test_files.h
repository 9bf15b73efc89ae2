// Scratch folders and byte helpers for the update tests (native).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace updatetest {

// A fresh folder under the temporary directory, removed with its content.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/ostrel-update-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
  }
  ~ScratchFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::u16string File16(const std::string& name) const {
    const std::string narrow = File(name);
    return std::u16string(narrow.begin(), narrow.end());
  }
  // Names of the files in the folder (sorted), for "nothing left behind".
  std::vector<std::string> List() const;
  std::string path;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

}  // namespace updatetest
