// An allocator that wipes every block before it goes back to the heap, and
// a string that also wipes its inline buffer: for texts that may hold a
// password, so that no freed memory keeps a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/secure_wipe.h"

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

// A string whose heap blocks are wiped when freed (growth included) and
// whose whole buffer, inline or not, is wiped when it is destroyed.
template <typename Char>
class WipedString {
 public:
  using String = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;

  WipedString() = default;
  ~WipedString() { Wipe(); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;

  String& get() { return text_; }
  const String& get() const { return text_; }
  // Zeros every unit of the buffer, up to its capacity, and empties it.
  void Wipe() noexcept {
    const std::size_t length = text_.size();
    SecureWipe(&text_[0], (text_.capacity() > length ? text_.capacity() : length) * sizeof(Char));
    text_.clear();
  }

 private:
  String text_;
};
