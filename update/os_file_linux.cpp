#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "update/os_file.h"
#include "common/utf_convert.h"

namespace update {
namespace {

std::string Narrow(const std::u16string& path) { return ostrel::Utf16ToUtf8(path); }

}  // namespace

OsFile OsFile::OpenRead(const std::u16string& path) {
  OsFile file;
  const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) file.handle = fd;
  return file;
}

OsFile OsFile::CreateWrite(const std::u16string& path) {
  OsFile file;
  const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) file.handle = fd;
  return file;
}

OsFile OsFile::CreateNew(const std::u16string& path) {
  OsFile file;
  const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) file.handle = fd;
  return file;
}

bool OsFile::Size(uint64_t* size) const {
  struct stat info {};
  if (!IsOpen() || fstat(static_cast<int>(handle), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool OsFile::Seek(uint64_t offset) {
  if (!IsOpen() || offset > static_cast<uint64_t>(LLONG_MAX)) return false;
  return lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool OsFile::Position(uint64_t* position) const {
  if (!IsOpen()) return false;
  const off_t at = lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (at < 0) return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool OsFile::Read(void* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  if (!IsOpen()) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*read < count) {
    const ssize_t n = ::read(static_cast<int>(handle), out + *read, count - *read);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *read += static_cast<uint32_t>(n);
  }
  return true;
}

bool OsFile::Write(const void* data, uint32_t count) {
  if (!IsOpen()) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(handle), in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool OsFile::SetDosTime(uint16_t dosDate, uint16_t dosTime) {
  if (!IsOpen()) return false;
  struct tm parts {};
  parts.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  parts.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  parts.tm_mday = dosDate & 0x1F;
  parts.tm_hour = (dosTime >> 11) & 0x1F;
  parts.tm_min = (dosTime >> 5) & 0x3F;
  parts.tm_sec = (dosTime & 0x1F) * 2;
  parts.tm_isdst = -1;
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday == 0) return false;
  const time_t when = mktime(&parts);
  if (when == static_cast<time_t>(-1)) return false;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  return futimens(static_cast<int>(handle), times) == 0;
}

void OsFile::Close() {
  if (IsOpen()) close(static_cast<int>(handle));
  handle = kClosed;
}

bool RemoveFile(const std::u16string& path) {
  return unlink(Narrow(path).c_str()) == 0 || errno == ENOENT;
}

bool RenameFile(const std::u16string& from, const std::u16string& to, bool) {
  if (FileExists(to)) return false;
  return rename(Narrow(from).c_str(), Narrow(to).c_str()) == 0;
}

bool FileExists(const std::u16string& path) {
  struct stat info {};
  return stat(Narrow(path).c_str(), &info) == 0;
}

bool CreateParentFolders(const std::u16string& path) {
  const std::string narrow = Narrow(path);
  for (size_t slash = narrow.find('/', 1); slash != std::string::npos;
       slash = narrow.find('/', slash + 1)) {
    const std::string folder = narrow.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool IsAbsolutePath(const std::u16string& path) { return !path.empty() && path[0] == u'/'; }

std::u16string CurrentFolder() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return u"./";
  std::u16string folder = ostrel::Utf8ToUtf16(buffer);
  if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  std::u16string joined = folder;
  for (char16_t c : name) joined.push_back(c == u'\\' ? u'/' : c);
  return joined;
}

}  // namespace update
