// What a confirmation remembers of the users file it was made against: the
// file's path and a digest of its bytes. Any change to the file (an entry
// added, removed, re-protected or edited) gives another stamp, so a
// confirmation made for the entry at some position can never serve whatever
// sits at that position after the change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/credential_kind.h"

namespace ostrel {

struct UsersFileStamp {
  std::u16string path;
  std::array<uint8_t, 32> digest{};
  bool valid = false;  // false: the file could not be read; matches nothing

  // Equal only when both are valid and name the same file with the same bytes.
  bool Matches(const UsersFileStamp& other) const noexcept {
    return valid && other.valid && path == other.path && digest == other.digest;
  }
};

// The stamp of the users file at `path` as it is now.
UsersFileStamp StampUsersFile(const std::u16string& path) noexcept;
// The stamp of `kind`'s users file as it is now.
UsersFileStamp StampUsersFile(CredentialKind kind) noexcept;

}  // namespace ostrel
