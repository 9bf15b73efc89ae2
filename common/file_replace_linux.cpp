// The file seam with POSIX calls. Paths arrive as UTF-16 and are used as
// their UTF-8 bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/diagnostics.h"
#include "common/file_replace_system.h"
#include "common/file_replace.h"
#include "common/utf_convert.h"

namespace ostrel {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd; }
  bool Valid() const { return fd >= 0; }
  // Closes now; false if close reported an error.
  bool Close() {
    if (fd < 0) return true;
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }

 private:
  int fd;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside `target` with a name nobody else uses.
int CreateNewFileBeside(const std::string& target, std::string& newPath, mode_t mode) {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(seed()));
    newPath = target + suffix;
    const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes what interrupted saves of `target` left beside it.
void RemoveStrayTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::u16string name = Utf8ToUtf16(NameOf(target));
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsTemporaryOf(Utf8ToUtf16(entry->d_name), name)) continue;
    const std::string stray = folder + "/" + entry->d_name;
    if (::unlink(stray.c_str()) == 0) {
      OSTREL_REPORT_EVENT("removed a temporary file left by an interrupted save");
    }
  }
  ::closedir(listing);
}

}  // namespace

bool SystemReplaceFileContents(const std::u16string& path,
                               const std::vector<std::string_view>& pieces,
                               const ReplaceOptions& options) {
  const std::string target = Utf16ToUtf8(path);
  if (target.empty()) return false;
  // The new file takes the target's permissions when there is a target.
  struct stat existing;
  const bool targetExists = ::stat(target.c_str(), &existing) == 0;
  if (targetExists && S_ISDIR(existing.st_mode)) {
    OSTREL_REPORT_FAILURE("stat", EISDIR);
    return false;
  }
  mode_t mode = targetExists ? (existing.st_mode & 07777) : 0666;
  if (options.mode >= 0) mode = static_cast<mode_t>(options.mode) & 07777;

  std::string newPath;
  // When bits are given (or taken from the target) the file starts
  // owner-only and fchmod sets exactly those bits before any byte is
  // written, whatever the umask; otherwise the umask applies as usual.
  const bool setMode = targetExists || options.mode >= 0;
  FileDescriptor file(CreateNewFileBeside(target, newPath, setMode ? (mode & 0600) : mode));
  if (!file.Valid()) {
    OSTREL_REPORT_FAILURE("open", errno);
    return false;
  }
  bool ok = true;
  if (setMode) {
    ok = ::fchmod(file.Get(), mode) == 0;
    if (!ok) OSTREL_REPORT_FAILURE("fchmod", errno);
  }
  for (std::string_view piece : pieces) {
    if (!ok) break;
    ok = WriteAll(file.Get(), piece.data(), piece.size());
    if (!ok) OSTREL_REPORT_FAILURE("write", errno);
  }
  if (ok && ::fsync(file.Get()) != 0) {
    OSTREL_REPORT_FAILURE("fsync", errno);
    ok = false;
  }
  ok = file.Close() && ok;
  if (ok && ::rename(newPath.c_str(), target.c_str()) != 0) {
    OSTREL_REPORT_FAILURE("rename", errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(newPath.c_str());
    return false;
  }
  // Make the rename itself durable.
  FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
  if (options.removeStrayTemporaries) RemoveStrayTemporaries(target);
  return true;
}

ReadResult SystemReadWholeFile(const std::u16string& path, std::string& out, size_t maxBytes) {
  const std::string name = Utf16ToUtf8(path);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    OSTREL_REPORT_FAILURE("open", errno);
    return ReadResult::Failed;
  }
  struct stat info;
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    OSTREL_REPORT_EVENT("not a regular file");
    return ReadResult::Failed;
  }
  if (static_cast<uintmax_t>(info.st_size) > maxBytes) {
    OSTREL_REPORT_FAILURE("file size limit", info.st_size);
    return ReadResult::TooLarge;
  }
  return ReadAll(static_cast<size_t>(info.st_size), maxBytes, out, [&](char* into, size_t room) {
    for (;;) {
      const ssize_t got = ::read(file.Get(), into, room);
      if (got >= 0) return static_cast<long long>(got);
      if (errno == EINTR) continue;
      OSTREL_REPORT_FAILURE("read", errno);
      return -1LL;
    }
  });
}

}  // namespace ostrel
