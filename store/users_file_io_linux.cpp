// Locking and replacement of users files on Linux (test builds).
#include "store/users_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "xml/utf_convert.h"

namespace {

std::string NativePath(const std::u16string& path) { return Marklet::Utf16ToUtf8(path); }

mode_t FileMode(const UsersFile& file) {
  return file.kind == CredentialKind::Local ? 0600 : 0644;
}

}  // namespace

UsersFileLock::UsersFileLock(const UsersFile& file, Mode mode) : handle_(-1) {
  if (file.path.empty()) return;
  const std::string lockPath = NativePath(file.path) + ".lock";
  const int create = mode == Mode::Exclusive ? O_CREAT : 0;
  const int fd = open(lockPath.c_str(), O_RDWR | create | O_CLOEXEC, FileMode(file));
  if (fd < 0) return;
  handle_ = fd;
  const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUsersLockWaitMs);
  for (;;) {
    if (flock(fd, operation) == 0) {
      held_ = true;
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

UsersFileLock::~UsersFileLock() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  if (held_) flock(fd, LOCK_UN);
  close(fd);
}

bool ReplaceUsersFile(const UsersFile& file, const std::string& bytes) {
  if (file.path.empty()) return false;
  const std::string target = NativePath(file.path);
  const std::string temp = target + ".new";
  unlink(temp.c_str());  // left over from an interrupted save
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileMode(file));
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == bytes.size() && fsync(fd) == 0;
  if (close(fd) != 0 || !complete || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}
