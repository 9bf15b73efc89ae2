#pragma once

// Locking and atomic replacement of a users file, one implementation per OS
// (users_file_io_win.cpp, users_file_io_linux.cpp).

#include <cstdint>
#include <string>

#include "store/users_store.h"

// How long an operation waits for another process's lock before it gives up.
constexpr unsigned kUsersLockWaitMs = 10000;

// A lock on a users file, taken through the lock file "<users file>.lock"
// beside it and released on destruction. Writers take it exclusive for their
// whole load-change-save; readers take it shared so that they never hold the
// file open while a writer replaces it.
class UsersFileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Waits up to kUsersLockWaitMs. held() tells whether the lock was obtained.
  // Only exclusive locks create the lock file (a Local file's with the Local
  // file's rights); readers find none until the first write and then go on
  // without it, which is safe as every write replaces the file whole.
  UsersFileLock(const UsersFile& file, Mode mode);
  ~UsersFileLock();
  UsersFileLock(const UsersFileLock&) = delete;
  UsersFileLock& operator=(const UsersFileLock&) = delete;

  bool held() const { return held_; }

 private:
  intptr_t handle_;
  bool held_ = false;
};

// Writes `bytes` as the new content of `file` and puts it in place
// atomically: the bytes go to a fresh temporary file beside it, created with
// the file's final rights, which is flushed and then renamed over the users
// file, so the file is always either the old or the new version in whole.
// A Local file gets a protected DACL granting full control to SYSTEM and
// Administrators only (on Linux, mode 0600). Returns false, leaving the users
// file as it was, on any failure. Call with the exclusive lock held.
bool ReplaceUsersFile(const UsersFile& file, const std::string& bytes);
