#pragma once

// Locking of a users file and the rights its saves give it, one
// implementation per OS (users_file_io_win.cpp, users_file_io_linux.cpp).
// The temporary-file-and-replace itself is the XML library's Save.

#include <cstdint>
#include <string>

#include "store/users_store.h"
#include "xml/marklet.h"

// How long the manager's writers wait for another process's lock.
constexpr unsigned kWriterLockWaitMs = 10000;
// How long readers, and ReprotectEntries on the logon screen, wait: a
// backup tool holding the file must not stall the logon screen.
constexpr unsigned kBriefLockWaitMs = 100;

// A lock on a users file, taken through the lock file "<users file>.lock"
// beside it and released on destruction. Writers take it exclusive for their
// whole load-change-save; readers take it shared so that they never hold the
// file open while a writer replaces it.
class UsersFileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Waits up to `waitMs`. held() tells whether the lock was obtained. Only
  // exclusive locks create the lock file (a Local file's with the Local
  // file's rights); readers find none until the first write and then go on
  // without it, which is safe as every write replaces the file whole.
  UsersFileLock(const UsersFile& file, Mode mode, unsigned waitMs) noexcept;
  ~UsersFileLock();
  UsersFileLock(const UsersFileLock&) = delete;
  UsersFileLock& operator=(const UsersFileLock&) = delete;

  bool held() const { return held_; }

 private:
  intptr_t handle_;
  bool held_ = false;
};

// The rights a save gives a users file, as save options for the XML library:
// a Local file gets a protected DACL granting full control to SYSTEM and
// Administrators only, applied when the temporary file is created (on Linux,
// mode 0600); a Remote file keeps the rights of the user's profile (0644).
// Saves also remove temporaries that an interrupted save left beside the
// file, as the caller holds the exclusive lock.
class UsersFileRights {
 public:
  explicit UsersFileRights(const UsersFile& file) noexcept;
  ~UsersFileRights();
  UsersFileRights(const UsersFileRights&) = delete;
  UsersFileRights& operator=(const UsersFileRights&) = delete;

  // False when the Local file's rights could not be built; do not save then.
  bool ready() const { return ready_; }
  // Valid as long as this object.
  const Marklet::SaveOptions& options() const { return options_; }

 private:
#ifdef _WIN32
  void* descriptor_ = nullptr;  // the Local file's security descriptor
#endif
  bool ready_ = false;
  Marklet::SaveOptions options_;
};
