#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "update/program_version.h"
#include "update/update_pass_win.h"

namespace update {
namespace {

// Subject and issuer of the first signer of a file's embedded signature.
struct Signer {
  std::vector<BYTE> subject;
  std::vector<BYTE> issuer;
};

bool ReadSigner(const std::u16string& path, Signer* signer) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, AsWide(path), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
    return false;
  }
  bool found = false;
  DWORD size = 0;
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> buffer(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
      CERT_INFO wanted = {};
      wanted.Issuer = info->Issuer;
      wanted.SerialNumber = info->SerialNumber;
      if (PCCERT_CONTEXT certificate = CertFindCertificateInStore(
              store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
        const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
        const CERT_NAME_BLOB& issuer = certificate->pCertInfo->Issuer;
        signer->subject.assign(subject.pbData, subject.pbData + subject.cbData);
        signer->issuer.assign(issuer.pbData, issuer.pbData + issuer.cbData);
        CertFreeCertificateContext(certificate);
        found = true;
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return found;
}

}  // namespace

int32_t VerifyAuthenticode(const std::u16string& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = AsWide(path);
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return static_cast<int32_t>(result);
}

int32_t VerifyUpdateTrust(const std::u16string& path, const std::u16string& installedPath) {
  const int32_t trusted = VerifyAuthenticode(path);
  if (trusted < 0) {
    OSTREL_REPORT_FAILURE("WinVerifyTrust", trusted);
    return trusted;
  }
  Signer installed;
  if (ReadSigner(installedPath, &installed)) {  // else an unsigned (developer) build
    Signer incoming;
    if (!ReadSigner(path, &incoming) || incoming.subject != installed.subject || incoming.issuer != installed.issuer) {
      OSTREL_REPORT_EVENT("new file is not signed by the installed file's publisher");
      return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
    }
  }
  // A publisher signs older versions and other programs too: only a later
  // version of this very program may take its place.
  ProgramVersion running, incoming;
  if (!ReadProgramVersion(installedPath, &running)) {
    OSTREL_REPORT_EVENT("installed file carries no version resource to compare with");
    return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }
  if (!ReadProgramVersion(path, &incoming) || !IsLaterVersionOfSameProgram(running, incoming)) {
    OSTREL_REPORT_EVENT("new file is not a later version of the installed program");
    return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }
  return trusted;
}

}  // namespace update
