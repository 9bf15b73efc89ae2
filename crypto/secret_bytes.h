// A byte buffer for keys, plaintexts and other secrets: wiped when it is
// destroyed, cleared, reset or moved from. Size it once (Reset): the holder
// cannot see a reallocation, which would leave the old buffer unwiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/secure_wipe.h"

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  ~SecretBytes() { Clear(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Wipes and empties.
  void Clear() {
    SecureWipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  // Wipes, then holds `size` zero bytes.
  void Reset(size_t size) {
    Clear();
    bytes_.assign(size, 0);
  }

 private:
  std::vector<uint8_t> bytes_;
};
