// The state of one update pass and the operations that run on it. The
// operations are portable; what they need from the system (the POST, the
// trust check, temporary names, whether a progress dialog can be shown)
// comes through UpdateServices, which the Windows glue fills in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "update/diff/compare.h"
#include "update/diff/result_codes.h"
#include "update/form_body.h"
#include "update/os_file.h"

namespace update {

using DIFF::kAborted;
using DIFF::kFail;
using DIFF::kInvalidArgument;
using DIFF::kNothingToDo;
using DIFF::kNotImplemented;
using DIFF::kOk;
using DIFF::kRunning;

enum class UpdateMode : int { Check = 0, FullPackage = 1, Differential = 2 };

// The suffix of the previous version kept beside a swapped file.
constexpr char16_t kOldSuffix[] = u".OLD{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}";
// The suffix of the new version while it is written beside the file it
// replaces.
constexpr char16_t kNewSuffix[] = u".NEW{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}";
constexpr char16_t kProductId[] = u"3AA7CF3D-59A0-4CAA-82F5-81B50D5793AC";

struct UpdateFile {
  bool verifySignature = true;
  std::u16string localPath;
  std::u16string remoteName;
  std::u16string signatureName;
  std::string remoteHash;
  std::string localHash;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // (offset, length) requested
  std::vector<DIFF::NeedBlock> needs;
  uint64_t newSize = 0;  // the size of the new version its signature describes
};

struct UpdateContext;

struct UpdateServices {
  // Sends the fields as a form POST to `url`; the body goes to `response`.
  // Reads `context.status` between chunks and stops with it once it no
  // longer holds kRunning. An answer longer than `context.answerLimit`, or
  // shorter than it said it would be, is refused. Returns kOk or a negative
  // code.
  std::function<int32_t(UpdateContext& context, const std::u16string& url,
                        const std::vector<FormField>& fields, bool showProgress,
                        std::vector<uint8_t>* response)>
      postForm;
  // Trust check of a downloaded file, open as `file` (OsFile::OpenRead) at
  // `path`, that is to replace `installedPath`; negative when it must not.
  // The check reads the file through `file`, whose bytes nobody can change
  // while it is open.
  std::function<int32_t(OsFile& file, const std::u16string& path, const std::u16string& installedPath)>
      verifyTrust;
  // A fresh path (no file there) in the folder where downloads are staged
  // (on Windows one that only Administrators and SYSTEM may write).
  std::function<std::u16string()> makeTempFileName;
  // Whether a progress dialog can be shown (the differential method needs it).
  std::function<bool()> progressAvailable;
  // Bytes free where makeTempFileName puts files; unset means unknown (not
  // checked).
  std::function<uint64_t()> freeTempBytes;
#ifdef OSTREL_TEST_SEAMS
  // Test builds only: called with a new file's path after it passed its
  // checks and before it is placed, to try to change it in between.
  std::function<void(const std::u16string& path)> afterCheck;
#endif
};

struct UpdateContext {
  std::u16string productId = kProductId;
  std::vector<UpdateFile> files;
  std::atomic<void*> dialogWindow{nullptr};  // the progress dialog while shown
  std::atomic<int32_t> status{kRunning};
  UpdateMode mode = UpdateMode::Check;
  // The most bytes the answer to the request being made may hold (set by
  // the operations before each request, update_bounds.h).
  uint64_t answerLimit = 0;
  // The endpoint URL (ending in "/update/u.php") and the system's services.
  std::u16string endpoint;
  UpdateServices services;

  // Aborts the request in flight, if any: Cancel calls it from the dialog's
  // thread while the operation waits in a read. The postForm service sets
  // and clears the hook (SetRequestAbort).
  void AbortRequest() {
    std::lock_guard<std::mutex> hold(abortLock);
    if (abortRequest) abortRequest();
    abortRequest = nullptr;
  }
  // Installs (or with nullptr removes) the hook AbortRequest calls; `whileHeld`
  // runs under the same lock, after the change.
  template <class Then>
  void SetRequestAbort(std::function<void()> abort, Then whileHeld) {
    std::lock_guard<std::mutex> hold(abortLock);
    abortRequest = std::move(abort);
    whileHeld();
  }

  std::u16string CheckUrl() const { return endpoint + u"?f=hash&e=" + productId; }
  std::u16string DownloadUrl() const { return endpoint + u"?f=zip&e=" + productId; }

 private:
  std::mutex abortLock;
  std::function<void()> abortRequest;
};

// 1 when a registered file differs from the server's version, 0 when all
// are current, negative on failure (also when the answer lacks a file).
int32_t CheckForUpdates(UpdateContext& context);
// Downloads the changed files as whole items of one zip package, checks
// and swaps them. 0 done, 1 nothing to fetch, negative on failure.
int32_t ApplyFullPackage(UpdateContext& context);
// Downloads only the changed ranges (signatures first), rebuilds, checks
// and swaps. 0 done, 1 nothing to fetch, negative on failure.
int32_t ApplyDifferential(UpdateContext& context);

// SHA-1 of the file as 40 upper-case hex digits, read in 8000-byte blocks;
// a file that cannot be read gives the digest of empty input.
std::string HashFile(const std::u16string& path);

// Puts the bytes of `newFile` (open for reading) in place of
// `file.localPath`: they are written to a new file beside it
// (localPath + kNewSuffix, so that it takes the security of the installed
// file's folder, not of where it was downloaded), the old file is kept
// under localPath + kOldSuffix (an older one of that name is deleted
// first) and the new one renamed into place. Returns kOk; kFail when the
// copy could not be written or the old file could not be moved aside
// (nothing changed), or the new one could not be put in place (the old one
// is moved back). The file beside is removed in every failing case.
int32_t SwapInFile(const UpdateFile& file, OsFile& newFile);

}  // namespace update
