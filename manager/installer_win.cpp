#include "manager/installer.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/wide.h"
#include "registration/provider_registration.h"

namespace ostrel {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Writes the whole DATA/FL resource of this program to `path`. Success means
// the file could be opened and the bytes were handed over in one write.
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
  std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"wb"));
  if (!file) {
    OSTREL_REPORT_FAILURE("_wfopen", errno);
    return false;
  }
  if (std::fwrite(bytes, 1, size, file.get()) != size) {
    OSTREL_REPORT_FAILURE("fwrite", errno);
    return false;
  }
  return std::fflush(file.get()) == 0;
}

}  // namespace

InstallTarget InstalledModuleTarget() {
  wchar_t path[kProviderPathCapacity] = {};
  if (!InstalledModulePath(path)) return InstallTarget{};
  return InstallTarget{path};
}

bool InstallProvider(const InstallTarget& target) {
  if (target.modulePath.empty()) {
    OSTREL_REPORT_EVENT("no installed module path");
    return false;
  }
  if (!WriteEmbeddedModule(target.modulePath)) return false;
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
