// File access with POSIX calls. Paths arrive as UTF-16 and are used as
// their UTF-8 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "xml/file_io.h"
#include "xml/utf_convert.h"

namespace Marklet {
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
    // Setting fd to -1 makes later Close calls and the destructor no-ops, so the save can close
    // early to see errors.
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
    // Retries on EINTR and continues after a partial write; a write of 0 bytes counts as failure
    // so the loop cannot spin forever.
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
  // "a/b.xml" gives "a", "b.xml" gives ".", "/b.xml" gives "/".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a new file beside `target` with a name nobody else uses.
int CreateNewFileBeside(const std::string& target, std::string& newPath, mode_t mode) {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(seed()));
    newPath = target + suffix;
    // O_EXCL never opens an existing file; only EEXIST leads to another name, any other error
    // returns at once, and 100 collisions give -1.
    const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool ReadWholeFile(const std::u16string& path, std::string& out) {
  out.clear();
  const std::string name = Utf16ToUtf8(path);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return false;
  struct stat info;
  // Only regular files are read; st_size sizes the buffer, which grows by 4096 when full, so
  // reading runs to end of file.
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  out.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    const ssize_t got = ::read(file.Get(), &out[have], out.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
  return true;
}

int ReplaceFileContents(const std::u16string& path, const std::vector<std::string_view>& pieces,
                        const SaveOptions& options) {
  const std::string target = Utf16ToUtf8(path);
  // The new file takes the target's permissions when there is a target.
  struct stat existing;
  const bool targetExists = ::stat(target.c_str(), &existing) == 0;
  // Only permission bits are kept; open applies the umask to mode, which the fchmod below undoes
  // for an existing target.
  const mode_t mode = targetExists ? (existing.st_mode & 07777) : 0666;

  std::string newPath;
  FileDescriptor file(CreateNewFileBeside(target, newPath, mode));
  if (!file.Valid()) return -3;
  bool ok = true;
  if (targetExists) ok = ::fchmod(file.Get(), mode) == 0;
  for (std::string_view piece : pieces) {
    if (!ok) break;
    ok = WriteAll(file.Get(), piece.data(), piece.size());
  }
  // fsync before rename so the data is on disk before the name is switched.
  ok = ok && ::fsync(file.Get()) == 0;
  // Close runs first so the file is closed even after a failure, and a close error still fails the
  // save.
  ok = file.Close() && ok;
  if (ok && options.beforeReplace) ok = options.beforeReplace(Utf8ToUtf16(newPath));
  // rename replaces the target; after any earlier failure the new file is unlinked and the target
  // left as it was.
  ok = ok && ::rename(newPath.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(newPath.c_str());
    return -3;
  }
  // Make the rename itself durable.
  FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed folder sync is ignored; the replacement has already happened.
  if (folder.Valid()) ::fsync(folder.Get());
  return 0;
}

}  // namespace Marklet
