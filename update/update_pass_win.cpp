#include <windows.h>
#include <commctrl.h>

#include "common/wide.h"
#include "update/update_pass_win.h"

namespace update {

std::u16string MakeTempFileName() {
  wchar_t folder[1000] = {};
  wchar_t name[1000] = {};
  const DWORD length = GetTempPathW(1000, folder);
  if (length == 0 || length >= 1000 || GetTempFileNameW(folder, L"", 0, name) == 0) return {};
  DeleteFileW(name);
  return AsU16(name);
}

// Bytes free to this user in the temporary folder; unknown counts as none.
uint64_t FreeTempBytes() {
  wchar_t folder[1000] = {};
  const DWORD length = GetTempPathW(1000, folder);
  ULARGE_INTEGER available{};
  if (length == 0 || length >= 1000 || !GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

UpdateServices WindowsUpdateServices() {
  UpdateServices services;
  services.postForm = PostForm;
  services.verifyTrust = VerifyUpdateTrust;
  services.makeTempFileName = MakeTempFileName;
  services.progressAvailable = IsProgressDialogAvailable;
  services.freeTempBytes = FreeTempBytes;
  return services;
}

UpdatePassResult RunUpdatePassOn(const std::u16string& endpoint, const std::u16string& localPath) {
  UpdatePassResult result;
  UpdateContext context;
  context.endpoint = endpoint;
  context.services = WindowsUpdateServices();
  context.services.verifyTrust = [&result](const std::u16string& path, const std::u16string& installed) {
    result.trust = VerifyUpdateTrust(path, installed);
    return result.trust;
  };
  UpdateFile self;
  self.verifySignature = true;
  self.localPath = localPath;
  self.remoteName = u"ostrel64.exe";
  self.signatureName = u"ostrel64.exe.sig";
  context.files.push_back(self);

  result.check = CheckForUpdates(context);
  if (result.check != 1) return result;
  const bool dialog = IsProgressDialogAvailable();
  result.differential = dialog ? RunWithProgress(context, TD_INFORMATION_ICON, L"Updating Ostrel", UpdateMode::Differential)
                               : ApplyDifferential(context);
  if (result.differential >= 0) {
    result.updated = true;
    return result;
  }
  if (result.differential == kAborted) return result;  // Cancel ends the pass
  result.fullPackage = dialog ? RunWithProgress(context, TD_INFORMATION_ICON, L"Updating Ostrel", UpdateMode::FullPackage)
                              : ApplyFullPackage(context);
  result.updated = result.fullPackage >= 0;
  return result;
}

}  // namespace update
