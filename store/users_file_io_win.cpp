// Locking and rights of users files on Windows.
#include "store/users_file_io.h"

#include <windows.h>
#include <sddl.h>

#include "common/diagnostics.h"
#include "common/wide.h"

namespace {

// Protected DACL (no inherited entries): full control for SYSTEM and for the
// Administrators group, nobody else.
constexpr wchar_t kLocalFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The Local file's security descriptor (freed with LocalFree), or null for a
// Remote file, whose rights come from the user's profile folder. `ok` is
// false when a Local descriptor was wanted but could not be built.
PSECURITY_DESCRIPTOR DescriptorFor(const UsersFile& file, bool& ok) {
  ok = true;
  if (file.kind != CredentialKind::Local) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLocalFileSddl, SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    OSTREL_REPORT_FAILURE("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    ok = false;
    return nullptr;
  }
  return descriptor;
}

}  // namespace

UsersFileLock::UsersFileLock(const UsersFile& file, Mode mode, unsigned waitMs) noexcept
    : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
  if (file.path.empty()) return;
  const UsersFileRights rights(file);
  if (!rights.ready()) return;
  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = const_cast<void*>(rights.options().securityDescriptor);
  std::u16string lockPath;
  try {
    lockPath = file.path + u".lock";
  } catch (const std::bad_alloc&) {
    return;
  }
  HANDLE h = CreateFileW(AsWide(lockPath), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                         mode == Mode::Exclusive ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (mode == Mode::Exclusive) OSTREL_REPORT_FAILURE("CreateFileW", GetLastError());
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    OVERLAPPED at = {};
    if (LockFileEx(h, flags, 0, 1, 0, &at)) {
      held_ = true;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
      OSTREL_REPORT_FAILURE("LockFileEx", error);
      return;
    }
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

UsersFileRights::UsersFileRights(const UsersFile& file) noexcept {
  descriptor_ = DescriptorFor(file, ready_);
  options_.securityDescriptor = descriptor_;
  options_.removeStrayTemporaries = true;
}

UsersFileRights::~UsersFileRights() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}
