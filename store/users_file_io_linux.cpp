// Locking and rights of users files on Linux (test builds).
#include "store/users_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "common/diagnostics.h"
#include "common/utf_convert.h"

namespace {

mode_t FileMode(const UsersFile& file) {
  return file.kind == CredentialKind::Local ? 0600 : 0644;
}

}  // namespace

UsersFileLock::UsersFileLock(const UsersFile& file, Mode mode, unsigned waitMs) noexcept
    : handle_(-1) {
  if (file.path.empty()) return;
  std::string lockPath;
  try {
    lockPath = ostrel::Utf16ToUtf8(file.path) + ".lock";
  } catch (const std::bad_alloc&) {
    return;
  }
  const int create = mode == Mode::Exclusive ? O_CREAT : 0;
  const int fd = open(lockPath.c_str(), O_RDWR | create | O_CLOEXEC, FileMode(file));
  if (fd < 0) {
    if (mode == Mode::Exclusive) OSTREL_REPORT_FAILURE("open", errno);
    return;
  }
  handle_ = fd;
  const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (flock(fd, operation) == 0) {
      held_ = true;
      return;
    }
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      OSTREL_REPORT_FAILURE("flock", error);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

UsersFileLock::~UsersFileLock() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  if (held_) flock(fd, LOCK_UN);
  close(fd);
}

UsersFileRights::UsersFileRights(const UsersFile& file) noexcept : ready_(true) {
  options_.mode = static_cast<int>(FileMode(file));
  options_.removeStrayTemporaries = true;
}

UsersFileRights::~UsersFileRights() = default;
