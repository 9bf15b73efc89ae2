// The Windows side of the update pass (update_pass_win.cpp and the files
// beside it): the POST over WinINet, the progress dialog, the trust check
// and the staging folder. RunUpdatePass (update_pass.h) is built on these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/update_context.h"

namespace update {

// Sends `fields` as a form POST to `url` and collects the answer's body,
// read in pieces, without cache and without content encoding.
// kInvalidArgument for an empty URL, kFail when the request cannot be made,
// answers with an HTTP status other than 2xx, in a content encoding, with
// more than `context.answerLimit` bytes or fewer than its Content-Length,
// the context's status when it stops holding kRunning (Cancel, which also
// aborts the request in flight through context.AbortRequest), else kOk.
int32_t PostForm(UpdateContext& context, const std::u16string& url, const std::vector<FormField>& fields,
                 bool showProgress, std::vector<uint8_t>* response);

// Whether TaskDialogIndirect can be found in comctl32.dll.
bool IsProgressDialogAvailable();
// Runs the operation of `mode` on a worker thread while a modal progress
// dialog is shown; returns the operation's result, kAborted after Cancel,
// kNotImplemented without the dialog, kFail when the dialog cannot be shown.
int32_t RunWithProgress(UpdateContext& context, PCWSTR icon, const wchar_t* instruction, UpdateMode mode);

// The subject and issuer (encoded names) of a file's signer.
struct Signer {
  std::vector<BYTE> subject;
  std::vector<BYTE> issuer;
};

// The signer of the first signature embedded in the file at `path`
// (without checking it); false when it carries none.
bool ReadSigner(const std::u16string& path, Signer* signer);

// The platform's trust check of the file by path (no UI, no revocation
// check); negative when not trusted. For reports and tests.
int32_t VerifyAuthenticode(const std::u16string& path);

// What a trust check does when no revocation server answered for a
// certificate of the chain (CERT_E_REVOCATION_FAILURE): refuse, or check
// the signature without revocation. A certificate found revoked is refused
// either way.
enum class RevocationUnknown { Refuse, Accept };

// The platform's trust check of the file open as `file` (OsFile::OpenRead,
// which keeps writers out) at `path`, read through that handle, with every
// certificate of the chain but the root checked for revocation. On success
// `*signer` (when given) is the verified signer. Negative when not trusted.
int32_t VerifyOpenFile(OsFile& file, const std::u16string& path, RevocationUnknown rule, Signer* signer);

// VerifyOpenFile (revocation unknown refuses: the file came from the
// network), and when `installedPath` carries a signature, the new file's
// signer must have the same subject and issuer as the installed file's
// signer; then the new file's version resource must name a later version
// of the installed program (program_version.h). Negative when the file must
// not be used.
int32_t VerifyUpdateTrust(OsFile& file, const std::u16string& path, const std::u16string& installedPath);

// The folder a pass downloads and rebuilds into: created beside the
// program it updates, with a name of its own, writable by Administrators
// and SYSTEM only (a protected descriptor inherited by what is made in
// it), so that no unelevated process can change a file between its
// download and its checks. Its owner is the Administrators group, named
// in the descriptor: where policy makes the creating user the owner of
// what an administrator creates, that user would otherwise hold WRITE_DAC
// on the folder even while unelevated. Removed, with what is left in it, when the
// object goes.
class StagingFolder {
 public:
  // The descriptor the folder is created with (SDDL).
  static constexpr wchar_t kDescriptor[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

  explicit StagingFolder(const std::u16string& programPath);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The folder, with a trailing separator (empty until first used or when
  // it could not be created).
  const std::u16string& Folder() const { return folder; }
  // A fresh path in the folder (no file there); empty when the folder
  // cannot be created. The folder is created on the first call.
  std::u16string NewFileName();
  // Bytes free on the folder's volume (0 when it cannot be told).
  uint64_t FreeBytes() const;

 private:
  bool Create();
  std::u16string parent;
  std::u16string folder;
  unsigned next = 0;
};

// The services above, for an UpdateContext, staging in `staging`.
UpdateServices WindowsUpdateServices(StagingFolder& staging);

// What a pass did.
struct UpdatePassResult {
  int32_t check = kFail;         // CheckForUpdates
  int32_t differential = kFail;  // the first method, when tried
  int32_t fullPackage = kFail;   // the fallback, when tried
  bool updated = false;          // a method succeeded: the file was swapped
  int32_t trust = 0;             // the last trust check's result; negative: refused
};

#ifdef OSTREL_TEST_SEAMS
// Test builds only: every following pass gives its context this afterCheck
// hook (update_context.h).
void SetAfterCheckHook(std::function<void(const std::u16string& path)> hook);
#endif

// One pass over `localPath` against `endpoint` (the steps of RunUpdatePass
// short of the message and the exit). COM must be initialised.
UpdatePassResult RunUpdatePassOn(const std::u16string& endpoint, const std::u16string& localPath);

}  // namespace update
