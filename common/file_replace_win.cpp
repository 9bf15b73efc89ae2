// The file seam with Win32 calls on UTF-16 paths.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "common/diagnostics.h"
#include "common/file_replace_system.h"
#include "common/file_replace.h"
#include "common/wide.h"

namespace ostrel {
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

DWORD SystemReplaceFile(const wchar_t* target, const wchar_t* replacement) {
  if (ReplaceFileW(target, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

#ifdef OSTREL_TEST_SEAMS
std::atomic<ReplaceFileCall> g_replaceForTest{nullptr};
#endif

DWORD CallReplaceFile(const wchar_t* target, const wchar_t* replacement) {
#ifdef OSTREL_TEST_SEAMS
  if (const ReplaceFileCall call = g_replaceForTest.load()) return call(target, replacement);
#endif
  return SystemReplaceFile(target, replacement);
}

// Errors that a reader or a scanner holding the target open causes for a
// moment; the replace is tried again.
bool IsBusy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

constexpr int kBusyAttempts = 200;
constexpr DWORD kBusyPauseMs = 10;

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
HANDLE CreateNewFileBeside(const std::u16string& target, std::u16string& newPath,
                           SECURITY_ATTRIBUTES* security) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = static_cast<unsigned>(GetTickCount64()) ^
                         (GetCurrentProcessId() << 16) ^ (counter.fetch_add(1) * 2654435761u);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", tag);
    newPath = target;
    for (const char* p = suffix; *p; ++p) newPath.push_back(static_cast<char16_t>(*p));
    const HANDLE file = CreateFileW(AsWide(newPath), GENERIC_WRITE, 0, security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Renames `from` over `to`, retrying while `to` is busy.
bool MoveOver(const std::u16string& from, const std::u16string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(AsWide(from), AsWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (!IsBusy(error) || attempt + 1 >= kBusyAttempts) {
      OSTREL_REPORT_FAILURE("MoveFileExW", error);
      return false;
    }
    Sleep(kBusyPauseMs);
  }
}

enum class Outcome { Replaced, Failed, NewFileKept };

// Replaces the existing `target` by `newPath`, which takes over the target's
// security descriptor and attributes.
Outcome ReplaceKeepingTarget(const std::u16string& target, const std::u16string& newPath) {
  for (int attempt = 0;; ++attempt) {
    const DWORD error = CallReplaceFile(AsWide(target), AsWide(newPath));
    if (error == ERROR_SUCCESS) return Outcome::Replaced;
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      // 1176: the target is gone and the new contents exist only in the new
      // file. 1177: the old file was moved to a name of the system's choice
      // and the new file is still where it was written. Either way the
      // target's name is free: move the new file there, and delete nothing.
      OSTREL_REPORT_FAILURE("ReplaceFileW", error);
      if (MoveOver(newPath, target)) return Outcome::Replaced;
      return Outcome::NewFileKept;
    }
    if (!IsBusy(error) || attempt + 1 >= kBusyAttempts) {
      OSTREL_REPORT_FAILURE("ReplaceFileW", error);
      return Outcome::Failed;
    }
    Sleep(kBusyPauseMs);
  }
}

// Removes what interrupted saves of `target` left beside it.
void RemoveStrayTemporaries(const std::u16string& target) {
  const size_t slash = target.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? u"" : target.substr(0, slash + 1);
  const std::u16string name = target.substr(folder.size());
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(AsWide(target + u"*.new"), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string strayName = AsU16(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!IsTemporaryOf(strayName, name)) continue;
    if (DeleteFileW(AsWide(folder + strayName))) {
      OSTREL_REPORT_EVENT("removed a temporary file left by an interrupted save");
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

bool SystemReplaceFileContents(const std::u16string& path,
                               const std::vector<std::string_view>& pieces,
                               const ReplaceOptions& options) {
  if (path.empty()) return false;
  // Only a file is ever replaced; a folder of that name stays untouched.
  const DWORD before = GetFileAttributesW(AsWide(path));
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    OSTREL_REPORT_EVENT("the target is a folder");
    return false;
  }
  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = const_cast<void*>(options.securityDescriptor);
  security.bInheritHandle = FALSE;
  std::u16string newPath;
  FileHandle file(CreateNewFileBeside(path, newPath, &security));
  if (!file.Valid()) {
    OSTREL_REPORT_FAILURE("CreateFileW", GetLastError());
    return false;
  }
  bool ok = true;
  for (std::string_view piece : pieces) {
    if (!ok) break;
    ok = WriteAll(file.Get(), piece.data(), piece.size());
    if (!ok) OSTREL_REPORT_FAILURE("WriteFile", GetLastError());
  }
  if (ok && !FlushFileBuffers(file.Get())) {
    OSTREL_REPORT_FAILURE("FlushFileBuffers", GetLastError());
    ok = false;
  }
  ok = file.Close() && ok;
  Outcome outcome = ok ? Outcome::Replaced : Outcome::Failed;
  if (ok) {
    const DWORD attributes = GetFileAttributesW(AsWide(path));
    const bool targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (targetExists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      OSTREL_REPORT_EVENT("a folder appeared in the target's place");
      outcome = Outcome::Failed;
    } else if (targetExists && options.securityDescriptor == nullptr) {
      outcome = ReplaceKeepingTarget(path, newPath);
    } else {
      // The new file keeps the descriptor it was created with.
      outcome = MoveOver(newPath, path) ? Outcome::Replaced : Outcome::Failed;
    }
  }
  if (outcome == Outcome::Failed) {
    DeleteFileW(AsWide(newPath));
    return false;
  }
  if (outcome == Outcome::NewFileKept) return false;
  if (options.securityDescriptor != nullptr) {
    // Applying the DACL again costs little and covers file systems that do
    // not carry it across a rename.
    SetFileSecurityW(AsWide(path), DACL_SECURITY_INFORMATION,
                     const_cast<void*>(options.securityDescriptor));
  }
  if (options.removeStrayTemporaries) RemoveStrayTemporaries(path);
  return true;
}

ReadResult SystemReadWholeFile(const std::u16string& path, std::string& out, size_t maxBytes) {
  // Sharing delete access lets a concurrent save replace the file while
  // this read goes on (the read still sees the old contents).
  FileHandle file(CreateFileW(AsWide(path), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return ReadResult::Missing;
    }
    OSTREL_REPORT_FAILURE("CreateFileW", error);
    return ReadResult::Failed;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) {
    OSTREL_REPORT_FAILURE("GetFileSizeEx", GetLastError());
    return ReadResult::Failed;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    OSTREL_REPORT_FAILURE("file size limit", size.QuadPart);
    return ReadResult::TooLarge;
  }
  return ReadAll(static_cast<size_t>(size.QuadPart), maxBytes, out, [&](char* into, size_t room) {
    const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(file.Get(), into, chunk, &got, nullptr)) {
      OSTREL_REPORT_FAILURE("ReadFile", GetLastError());
      return -1LL;
    }
    return static_cast<long long>(got);
  });
}


#ifdef OSTREL_TEST_SEAMS
void SetReplaceFileCallForTest(ReplaceFileCall call) noexcept { g_replaceForTest.store(call); }
#endif

}  // namespace ostrel
