// File access with Win32 calls on UTF-16 paths.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "common/wide.h"
#include "xml/file_io.h"

namespace Marklet {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : h(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return h; }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
  // Closes now; false if CloseHandle failed.
  bool Close() {
    if (h == INVALID_HANDLE_VALUE) return true;
    const BOOL closed = CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE h;
};

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Creates a new file beside `target` with a name nobody else uses.
HANDLE CreateNewFileBeside(const std::u16string& target, std::u16string& newPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = static_cast<unsigned>(GetTickCount64()) ^
                         (GetCurrentProcessId() << 16) ^ (counter.fetch_add(1) * 2654435761u);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", tag);
    newPath = target;
    for (const char* p = suffix; *p; ++p) newPath.push_back(static_cast<char16_t>(*p));
    const HANDLE file = CreateFileW(AsWide(newPath), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool ReadWholeFile(const std::u16string& path, std::string& out) {
  out.clear();
  // Sharing delete access lets a concurrent save replace the file while
  // this read goes on (the read still sees the old contents).
  FileHandle file(CreateFileW(AsWide(path), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
  out.resize(static_cast<size_t>(size.QuadPart));
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    const size_t room = out.size() - have;
    const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(file.Get(), &out[have], chunk, &got, nullptr)) {
      out.clear();
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return true;
}

int ReplaceFileContents(const std::u16string& path, const std::vector<std::string_view>& pieces,
                        const SaveOptions& options) {
  // Only a file is ever replaced; a folder of that name stays untouched.
  const DWORD before = GetFileAttributesW(AsWide(path));
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY) != 0) return -3;
  std::u16string newPath;
  FileHandle file(CreateNewFileBeside(path, newPath));
  if (!file.Valid()) return -3;
  bool ok = true;
  for (std::string_view piece : pieces) {
    if (!ok) break;
    ok = WriteAll(file.Get(), piece.data(), piece.size());
  }
  ok = ok && FlushFileBuffers(file.Get());
  ok = file.Close() && ok;
  if (ok && options.beforeReplace) ok = options.beforeReplace(newPath);
  if (ok) {
    const DWORD attributes = GetFileAttributesW(AsWide(path));
    const bool targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (targetExists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ok = false;
    if (!ok) {
      // A folder appeared in the target's place.
    } else if (targetExists && options.keepTargetSecurity) {
      // The target keeps its security descriptor and attributes.
      ok = ReplaceFileW(AsWide(path), AsWide(newPath), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr) != FALSE;
    } else {
      ok = MoveFileExW(AsWide(newPath), AsWide(path),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
  }
  if (!ok) {
    DeleteFileW(AsWide(newPath));
    return -3;
  }
  return 0;
}

}  // namespace Marklet
