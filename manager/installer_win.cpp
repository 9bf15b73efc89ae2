#include "manager/installer.h"

#include <windows.h>

#include <cwchar>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/wide.h"
#include "registration/provider_registration.h"

namespace ostrel {

namespace {

// A handle closed with its owner.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Writes the whole DATA/FL resource of this program to a new file at `path`
// (which must not exist: the file takes the System directory's security
// for new files, nothing of an earlier one). Success means every byte was
// written and flushed.
bool WriteEmbeddedModule(const std::wstring& path) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(self, L"FL", L"DATA");
  if (resource == nullptr) {
    OSTREL_REPORT_FAILURE("FindResourceW", GetLastError());
    return false;
  }
  HGLOBAL loaded = LoadResource(self, resource);
  const DWORD size = SizeofResource(self, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    OSTREL_REPORT_FAILURE("LoadResource", GetLastError());
    return false;
  }
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    OSTREL_REPORT_FAILURE("CreateFileW", GetLastError());
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes, size, &written, nullptr) || written != size) {
    OSTREL_REPORT_FAILURE("WriteFile", GetLastError());
    return false;
  }
  if (!FlushFileBuffers(file.get())) {
    OSTREL_REPORT_FAILURE("FlushFileBuffers", GetLastError());
    return false;
  }
  return true;
}

// A name beside `modulePath` for the old module while it is still loaded;
// no file of that name exists.
std::wstring AsideName(const std::wstring& modulePath) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[48] = {};
    swprintf(suffix, 48, L".old-%llx-%u", static_cast<unsigned long long>(GetTickCount64()),
             attempt);
    const std::wstring candidate = modulePath + suffix;
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return {};
}

// Puts the module written at `newPath` in place of `modulePath`. A module
// that a process has loaded cannot be overwritten or deleted, but it can be
// renamed: it is then moved aside and deleted at the next restart. When
// even that is refused, the new module takes its place at the next restart.
// False (and `newPath` removed) when none of this could be done.
bool PlaceModule(const std::wstring& newPath, const std::wstring& modulePath,
                 bool* restartPending) {
  if (MoveFileExW(newPath.c_str(), modulePath.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD replaceError = GetLastError();
  const std::wstring aside = AsideName(modulePath);
  if (!aside.empty() && MoveFileExW(modulePath.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    if (MoveFileExW(newPath.c_str(), modulePath.c_str(), MOVEFILE_WRITE_THROUGH)) {
      if (!MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        OSTREL_REPORT_FAILURE("MoveFileExW", GetLastError());  // only a file left over
      }
      OSTREL_REPORT_EVENT(
          "the old logon component is in use: it was moved aside and goes at the next restart");
      *restartPending = true;
      return true;
    }
    OSTREL_REPORT_FAILURE("MoveFileExW", GetLastError());
    MoveFileExW(aside.c_str(), modulePath.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  if (MoveFileExW(newPath.c_str(), modulePath.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
    OSTREL_REPORT_EVENT(
        "the old logon component could not be moved: the new one takes its place at the next "
        "restart");
    *restartPending = true;
    return true;
  }
  OSTREL_REPORT_FAILURE("MoveFileExW", replaceError);
  DeleteFileW(newPath.c_str());
  return false;
}

}  // namespace

InstallTarget InstalledModuleTarget() {
  wchar_t path[kProviderPathCapacity] = {};
  if (!InstalledModulePath(path)) return InstallTarget{};
  return InstallTarget{path};
}

bool InstallProvider(const InstallTarget& target, bool* restartPending) {
  *restartPending = false;
  if (target.modulePath.empty()) {
    OSTREL_REPORT_EVENT("no installed module path");
    return false;
  }
  // The new module is written beside the old one and renamed into place;
  // the registration follows only once it is there, so a failed write
  // leaves the installed component as it was, registered.
  const std::wstring newPath = target.modulePath + L".new";
  if (!DeleteFileW(newPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    OSTREL_REPORT_FAILURE("DeleteFileW", GetLastError());
    return false;
  }
  if (!WriteEmbeddedModule(newPath)) {
    DeleteFileW(newPath.c_str());
    return false;
  }
  if (!PlaceModule(newPath, target.modulePath, restartPending)) return false;
  const HRESULT registered = RegisterProviderServer();
  if (registered != S_OK) {
    OSTREL_REPORT_FAILURE("RegisterProviderServer", registered);
    return false;
  }
  // The module carries the event messages: it is the event source's
  // message file.
  return RegisterEventSourceEntry(AsU16(target.modulePath.c_str()));
}

bool UninstallProvider(const InstallTarget& target) {
  UnregisterProviderServer();
  RemoveEventSourceEntry();
  if (!target.modulePath.empty() && !DeleteFileW(target.modulePath.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) OSTREL_REPORT_FAILURE("DeleteFileW", error);
  }
  return true;
}

}  // namespace ostrel
