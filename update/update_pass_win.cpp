#include <windows.h>

#include <commctrl.h>
#include <sddl.h>

#include <cwchar>
#include <utility>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "update/update_pass_win.h"

namespace update {

StagingFolder::StagingFolder(const std::u16string& programPath) {
  const size_t slash = programPath.find_last_of(u"\\/");
  if (slash != std::u16string::npos) parent = programPath.substr(0, slash + 1);
}

StagingFolder::~StagingFolder() {
  if (folder.empty()) return;
  // Files of a pass that ended early are removed with the folder.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(AsWide(folder + u"*"), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(AsWide(folder + AsU16(found.cFileName)));
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!RemoveDirectoryW(AsWide(folder))) OSTREL_REPORT_FAILURE("RemoveDirectoryW", GetLastError());
}

bool StagingFolder::Create() {
  if (parent.empty()) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDescriptor, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    OSTREL_REPORT_FAILURE("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // A folder of that name that is already there is never used: whoever
  // made it chose its descriptor.
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  bool created = false;
  for (unsigned attempt = 0; attempt < 16 && !created; ++attempt) {
    wchar_t name[64] = {};
    swprintf(name, 64, L"ostrel-update-%08lx%08lx%02x", GetCurrentProcessId(),
             static_cast<unsigned long>(counter.LowPart), attempt);
    const std::u16string candidate = parent + AsU16(name);
    if (CreateDirectoryW(AsWide(candidate), &attributes)) {
      folder = candidate + u"\\";
      created = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      OSTREL_REPORT_FAILURE("CreateDirectoryW", GetLastError());
      break;
    }
  }
  LocalFree(descriptor);
  if (!created) OSTREL_REPORT_EVENT("no staging folder could be created beside the program");
  return created;
}

std::u16string StagingFolder::NewFileName() {
  if (folder.empty() && !Create()) return {};
  wchar_t name[32] = {};
  swprintf(name, 32, L"file%u.tmp", ++next);
  return folder + AsU16(name);
}

uint64_t StagingFolder::FreeBytes() const {
  ULARGE_INTEGER available{};
  if (parent.empty() || !GetDiskFreeSpaceExW(AsWide(parent), &available, nullptr, nullptr))
    return 0;
  return available.QuadPart;
}

UpdateServices WindowsUpdateServices(StagingFolder& staging) {
  UpdateServices services;
  services.postForm = PostForm;
  services.verifyTrust = VerifyUpdateTrust;
  services.makeTempFileName = [&staging] { return staging.NewFileName(); };
  services.progressAvailable = IsProgressDialogAvailable;
  services.freeTempBytes = [&staging] { return staging.FreeBytes(); };
  return services;
}

#ifdef OSTREL_TEST_SEAMS
namespace {
std::function<void(const std::u16string&)>& AfterCheckHook() {
  static std::function<void(const std::u16string&)> hook;
  return hook;
}
}  // namespace

void SetAfterCheckHook(std::function<void(const std::u16string& path)> hook) {
  AfterCheckHook() = std::move(hook);
}
#endif

UpdatePassResult RunUpdatePassOn(const std::u16string& endpoint, const std::u16string& localPath) {
  UpdatePassResult result;
  StagingFolder staging(localPath);
  UpdateContext context;
  context.endpoint = endpoint;
  context.services = WindowsUpdateServices(staging);
  context.services.verifyTrust = [&result](OsFile& file, const std::u16string& path,
                                           const std::u16string& installed) {
    result.trust = VerifyUpdateTrust(file, path, installed);
    return result.trust;
  };
#ifdef OSTREL_TEST_SEAMS
  context.services.afterCheck = AfterCheckHook();
#endif
  UpdateFile self;
  self.verifySignature = true;
  self.localPath = localPath;
  self.remoteName = u"ostrel64.exe";
  self.signatureName = u"ostrel64.exe.sig";
  context.files.push_back(self);

  result.check = CheckForUpdates(context);
  if (result.check != 1) return result;
  const bool dialog = IsProgressDialogAvailable();
  result.differential = dialog ? RunWithProgress(context, TD_INFORMATION_ICON, L"Updating Ostrel",
                                                 UpdateMode::Differential)
                               : ApplyDifferential(context);
  if (result.differential >= 0) {
    result.updated = true;
    return result;
  }
  if (result.differential == kAborted) return result;  // Cancel ends the pass
  result.fullPackage = dialog ? RunWithProgress(context, TD_INFORMATION_ICON, L"Updating Ostrel",
                                                UpdateMode::FullPackage)
                              : ApplyFullPackage(context);
  result.updated = result.fullPackage >= 0;
  return result;
}

}  // namespace update
