// The key service's program checked before it is installed and copied
// through the handle it was checked on (key_service_install.h).
#include <windows.h>
#include <wintrust.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "key/key_service_protocol.h"
#include "manager/key_service_install.h"
#include "update/image_headers.h"
#include "update/program_version.h"
#include "update/update_pass_win.h"

namespace ostrel {

namespace {

std::u16string OwnProgramPath() {
  wchar_t self[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return AsU16(self);
}

// Reads exactly `count` bytes from the start of `file`.
bool ReadStart(update::OsFile& file, std::vector<uint8_t>* bytes, uint32_t count) {
  bytes->assign(count, 0);
  if (!file.Seek(0)) return false;
  for (uint32_t done = 0; done < count;) {
    uint32_t got = 0;
    if (!file.Read(bytes->data() + done, count - done, &got) || got == 0) return false;
    done += got;
  }
  return true;
}

// Whether the file open as `file` is the image this process runs: its
// headers must be those the loader mapped (ImageBase aside). Whatever lies
// at the manager's path may have been put there after it started; what is
// read from `file` counts only after this holds, and holds on while the
// handle keeps writers, renames and deletion out.
bool IsRunningImage(update::OsFile& file) {
  const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  if (base == nullptr) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const uint32_t size = nt->OptionalHeader.SizeOfHeaders;
  // The mapped headers span SizeOfHeaders bytes; a few pages at most.
  if (size == 0 || size > 65536 || size > nt->OptionalHeader.SizeOfImage) return false;
  std::vector<uint8_t> fileStart;
  return ReadStart(file, &fileStart, size) &&
         update::SameImageHeaders(fileStart.data(), fileStart.size(), base, size);
}

}  // namespace

bool CheckServiceProgram(ServiceInstallTarget& target) {
  target.checkedSource.reset();
  const std::u16string own = OwnProgramPath();
  const std::u16string source = AsU16(target.sourcePath.c_str());
  if (own.empty() || source.empty()) {
    OSTREL_REPORT_EVENT("no path for the key service's program or for the manager");
    return false;
  }
  auto file = std::make_shared<update::OsFile>(update::OsFile::OpenRead(source));
  if (!file->IsOpen()) {
    OSTREL_REPORT_FAILURE("CreateFileW", GetLastError());
    OSTREL_REPORT_EVENT("the key service's program beside the manager could not be opened");
    return false;
  }
  // The manager's publisher and release are those of the image that runs,
  // never of whatever file now lies at its path.
  update::OsFile ownFile = update::OsFile::OpenRead(own);
  if (!ownFile.IsOpen()) {
    OSTREL_REPORT_FAILURE("CreateFileW", GetLastError());
    OSTREL_REPORT_EVENT("the manager's own file could not be opened");
    return false;
  }
  if (!IsRunningImage(ownFile)) {
    OSTREL_REPORT_EVENT("the manager's own file is not the program that runs");
    return false;
  }
  update::Signer manager;
  const int32_t ownTrust =
      update::VerifyOpenFile(ownFile, own, update::RevocationUnknown::Accept, &manager);
  const bool managerSigned = ownTrust >= 0;
  if (!managerSigned && ownTrust != static_cast<int32_t>(TRUST_E_NOSIGNATURE)) {
    OSTREL_REPORT_FAILURE("WinVerifyTrust", ownTrust);
    OSTREL_REPORT_EVENT("the manager's own signature does not verify");
    return false;
  }
  update::Signer program;
  const int32_t trust =
      update::VerifyOpenFile(*file, source, update::RevocationUnknown::Accept, &program);
  if (managerSigned) {
    if (trust < 0) {
      OSTREL_REPORT_FAILURE("WinVerifyTrust", trust);
      OSTREL_REPORT_EVENT("the key service's program is not trusted");
      return false;
    }
    if (program.subject != manager.subject || program.issuer != manager.issuer) {
      OSTREL_REPORT_EVENT("the key service's program is not signed by the manager's publisher");
      return false;
    }
  } else if (trust < 0 && trust != static_cast<int32_t>(TRUST_E_NOSIGNATURE)) {
    // A developer build has no publisher to compare with, but a signature
    // that is there must still hold: a changed byte is never installed.
    OSTREL_REPORT_FAILURE("WinVerifyTrust", trust);
    OSTREL_REPORT_EVENT("the key service's program carries a signature that does not verify");
    return false;
  }
  // The service's program is read by path while `file` keeps every writer
  // out: the path names the bytes just verified. The manager's own release
  // comes from its mapped image.
  update::ProgramVersion managerVersion, programVersion;
  if (!update::ReadRunningProgramVersion(&managerVersion) ||
      !update::ReadProgramVersion(source, &programVersion) ||
      !update::IsSameReleaseOf(managerVersion, programVersion,
                               AsU16(keyservice::kServiceFileName))) {
    OSTREL_REPORT_EVENT("the key service's program is not the one of this manager's release");
    return false;
  }
  target.checkedSource = std::move(file);
  return true;
}

bool PlaceServiceProgram(const ServiceInstallTarget& target) {
  if (!target.checkedSource || !target.checkedSource->IsOpen()) {
    OSTREL_REPORT_EVENT("the key service's program was not checked");
    return false;
  }
  const std::wstring folder =
      target.installedPath.substr(0, target.installedPath.find_last_of(L"\\/"));
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    OSTREL_REPORT_FAILURE("CreateDirectoryW", GetLastError());
    return false;
  }
  const std::wstring newPath = target.installedPath + L".new";
  if (!DeleteFileW(newPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    OSTREL_REPORT_FAILURE("DeleteFileW", GetLastError());
    return false;
  }
  bool written = false;
  {
    update::OsFile out = update::OsFile::CreateNew(AsU16(newPath.c_str()));
    update::OsFile& in = *target.checkedSource;
    written = out.IsOpen() && in.Seek(0);
    std::vector<uint8_t> buffer(65536);
    for (uint32_t got = 1; written && got > 0;) {
      written = in.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got) &&
                out.Write(buffer.data(), got);
    }
  }
  if (!written || !MoveFileExW(newPath.c_str(), target.installedPath.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    OSTREL_REPORT_FAILURE(written ? "MoveFileExW" : "WriteFile", GetLastError());
    DeleteFileW(newPath.c_str());
    return false;
  }
  return true;
}

}  // namespace ostrel
