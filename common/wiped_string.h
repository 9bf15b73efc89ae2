// A string holder for texts that may be a password: its whole buffer, inline
// or on the heap, is wiped when it is destroyed (also when the object that
// holds it fails to construct). The holder cannot see a reallocation, so
// callers size the string once (assign, or resize to the largest length it
// will need) and only shrink it afterwards.
#pragma once

#include <cstddef>
#include <string>

#include "common/secure_wipe.h"

template <typename Char>
class WipedString {
 public:
  WipedString() = default;
  ~WipedString() { Wipe(); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;

  std::basic_string<Char>& get() { return text_; }
  const std::basic_string<Char>& get() const { return text_; }
  // Zeros every unit of the buffer, up to its capacity, and empties it.
  void Wipe() noexcept {
    const std::size_t length = text_.size();
    SecureWipe(&text_[0], (text_.capacity() > length ? text_.capacity() : length) * sizeof(Char));
    text_.clear();
  }

 private:
  std::basic_string<Char> text_;
};
