// The Windows side of the update pass (update_pass_win.cpp and the files
// beside it): the POST over WinINet, the progress dialog, the trust check
// and temporary names. RunUpdatePass (update_pass.h) is built on these.
#pragma once

#include <windows.h>

#include <cstdint>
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

// The platform's trust check of the file (no UI, no revocation check);
// negative when not trusted.
int32_t VerifyAuthenticode(const std::u16string& path);
// VerifyAuthenticode, and when `installedPath` carries a signature, the
// new file's signer must have the same subject and issuer as the
// installed file's signer; then the new file's version resource must name
// a later version of the installed program (program_version.h). Negative
// when the file must not be used.
int32_t VerifyUpdateTrust(const std::u16string& path, const std::u16string& installedPath);

// A fresh name in the user's temporary folder (the file is not kept).
std::u16string MakeTempFileName();
// Bytes free to this user in that folder (0 when it cannot be told).
uint64_t FreeTempBytes();

// The services above, for an UpdateContext.
UpdateServices WindowsUpdateServices();

// What a pass did.
struct UpdatePassResult {
  int32_t check = kFail;         // CheckForUpdates
  int32_t differential = kFail;  // the first method, when tried
  int32_t fullPackage = kFail;   // the fallback, when tried
  bool updated = false;          // a method succeeded: the file was swapped
  int32_t trust = 0;             // the last trust check's result; negative: refused
};

// One pass over `localPath` against `endpoint` (the steps of RunUpdatePass
// short of the message and the exit). COM must be initialised.
UpdatePassResult RunUpdatePassOn(const std::u16string& endpoint, const std::u16string& localPath);

}  // namespace update
