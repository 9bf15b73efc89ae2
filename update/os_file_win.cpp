#include <windows.h>

#include "common/wide.h"
#include "update/os_file.h"

namespace update {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

OsFile OsFile::OpenRead(const std::u16string& path) {
  OsFile file;
  HANDLE h = CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) file.handle = reinterpret_cast<intptr_t>(h);
  return file;
}

OsFile OsFile::CreateWrite(const std::u16string& path) {
  OsFile file;
  HANDLE h = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) file.handle = reinterpret_cast<intptr_t>(h);
  return file;
}

OsFile OsFile::CreateNew(const std::u16string& path) {
  OsFile file;
  HANDLE h = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) file.handle = reinterpret_cast<intptr_t>(h);
  return file;
}

bool OsFile::Size(uint64_t* size) const {
  LARGE_INTEGER value{};
  if (!IsOpen() || !GetFileSizeEx(H(handle), &value)) return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool OsFile::Seek(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return IsOpen() && static_cast<LONGLONG>(offset) >= 0 &&
         SetFilePointerEx(H(handle), to, nullptr, FILE_BEGIN);
}

bool OsFile::Position(uint64_t* position) const {
  LARGE_INTEGER zero{}, at{};
  if (!IsOpen() || !SetFilePointerEx(H(handle), zero, &at, FILE_CURRENT)) return false;
  *position = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool OsFile::Read(void* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  if (!IsOpen()) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (*read < count) {
    DWORD n = 0;
    if (!ReadFile(H(handle), out + *read, count - *read, &n, nullptr)) return false;
    if (n == 0) break;
    *read += n;
  }
  return true;
}

bool OsFile::Write(const void* data, uint32_t count) {
  DWORD written = 0;
  return IsOpen() && WriteFile(H(handle), data, count, &written, nullptr) && written == count;
}

bool OsFile::SetDosTime(uint16_t dosDate, uint16_t dosTime) {
  FILETIME local{}, utc{};
  return IsOpen() && DosDateTimeToFileTime(dosDate, dosTime, &local) &&
         LocalFileTimeToFileTime(&local, &utc) && SetFileTime(H(handle), nullptr, nullptr, &utc);
}

void OsFile::Close() {
  if (IsOpen()) CloseHandle(H(handle));
  handle = kClosed;
}

bool RemoveFile(const std::u16string& path) {
  return DeleteFileW(AsWide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RenameFile(const std::u16string& from, const std::u16string& to, bool allowCopy) {
  return MoveFileExW(AsWide(from), AsWide(to), allowCopy ? MOVEFILE_COPY_ALLOWED : 0) != 0;
}

bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool CreateParentFolders(const std::u16string& path) {
  size_t start = 0;
  if (path.size() > 2 && path[1] == u':') start = 3;  // past "C:\"
  if (path.rfind(u"\\\\", 0) == 0) {                   // past "\\server\share\"
    start = path.find_first_of(u"\\/", 2);
    if (start != std::u16string::npos) start = path.find_first_of(u"\\/", start + 1);
    if (start == std::u16string::npos) return false;
    ++start;
  }
  for (size_t sep = path.find_first_of(u"\\/", start); sep != std::u16string::npos;
       sep = path.find_first_of(u"\\/", sep + 1)) {
    if (sep == 0) continue;
    const std::u16string folder = path.substr(0, sep);
    if (!CreateDirectoryW(AsWide(folder), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return true;
}

bool IsAbsolutePath(const std::u16string& path) {
  return (path.size() > 2 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) ||
         path.rfind(u"\\\\", 0) == 0;
}

std::u16string CurrentFolder() {
  wchar_t buffer[1000] = {};
  const DWORD n = GetCurrentDirectoryW(1000, buffer);
  if (n == 0 || n >= 1000) return u".\\";
  std::u16string folder = AsU16(buffer);
  if (folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  std::u16string joined = folder;
  for (char16_t c : name) joined.push_back(c == u'/' ? u'\\' : c);
  return joined;
}

}  // namespace update
