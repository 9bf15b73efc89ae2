// Locking and replacement of users files on Windows.
#include "store/users_file_io.h"

#include <windows.h>
#include <sddl.h>

#include "common/wide.h"

namespace {

// Protected DACL (no inherited entries): full control for SYSTEM and for the
// Administrators group, nobody else.
constexpr wchar_t kLocalFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The Local file's security descriptor, or none for a Remote file (whose
// rights are inherited from the user's profile folder).
class FileSecurity {
 public:
  explicit FileSecurity(const UsersFile& file) {
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = nullptr;
    attributes_.bInheritHandle = FALSE;
    if (file.kind != CredentialKind::Local) return;
    restricted_ = true;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kLocalFileSddl, SDDL_REVISION_1,
                                                             &descriptor_, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~FileSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  FileSecurity(const FileSecurity&) = delete;
  FileSecurity& operator=(const FileSecurity&) = delete;

  bool restricted() const { return restricted_; }
  // False when a restricted descriptor was wanted but could not be built.
  bool ready() const { return !restricted_ || descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  // Applies the descriptor's DACL to an existing file; the descriptor is
  // marked DACL-protected, so the folder's inheritable entries do not flow in.
  bool ApplyTo(const std::u16string& path) {
    if (!restricted_) return true;
    return SetFileSecurityW(AsWide(path), DACL_SECURITY_INFORMATION, descriptor_) != FALSE;
  }

 private:
  SECURITY_ATTRIBUTES attributes_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  bool restricted_ = false;
};

// Renames `from` over `to`. A reader of an older version that has the file
// open without delete sharing makes the rename fail for a moment; retry.
bool MoveOver(const std::u16string& from, const std::u16string& to) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (MoveFileExW(AsWide(from), AsWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_LOCK_VIOLATION) {
      return false;
    }
    Sleep(10);
  }
  return false;
}

}  // namespace

UsersFileLock::UsersFileLock(const UsersFile& file, Mode mode)
    : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
  if (file.path.empty()) return;
  FileSecurity security(file);
  if (!security.ready()) return;
  const std::u16string lockPath = file.path + u".lock";
  HANDLE h = CreateFileW(AsWide(lockPath), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security.attributes(), mode == Mode::Exclusive ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<intptr_t>(h);
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  const ULONGLONG deadline = GetTickCount64() + kUsersLockWaitMs;
  for (;;) {
    OVERLAPPED at = {};
    if (LockFileEx(h, flags, 0, 1, 0, &at)) {
      held_ = true;
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return;
    Sleep(2);
  }
}

UsersFileLock::~UsersFileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (h == INVALID_HANDLE_VALUE) return;
  if (held_) {
    OVERLAPPED at = {};
    UnlockFileEx(h, 0, 1, 0, &at);
  }
  CloseHandle(h);
}

bool ReplaceUsersFile(const UsersFile& file, const std::string& bytes) {
  if (file.path.empty() || bytes.size() > 0x7FFFFFFF) return false;
  FileSecurity security(file);
  if (!security.ready()) return false;
  const std::u16string tempPath = file.path + u".new";
  DeleteFileW(AsWide(tempPath));  // left over from an interrupted save
  // Created with the final rights, so the secrets are never in a file that
  // carries the folder's default rights, not even while it is written.
  HANDLE h = CreateFileW(AsWide(tempPath), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete =
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!complete || !MoveOver(tempPath, file.path)) {
    DeleteFileW(AsWide(tempPath));
    return false;
  }
  // The renamed file keeps its descriptor; applying it again costs little and
  // covers file systems that do not carry it across.
  security.ApplyTo(file.path);
  return true;
}
