#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "update/program_version.h"
#include "update/update_pass_win.h"

namespace update {
namespace {

void CopyNames(PCCERT_CONTEXT certificate, Signer* signer) {
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  const CERT_NAME_BLOB& issuer = certificate->pCertInfo->Issuer;
  signer->subject.assign(subject.pbData, subject.pbData + subject.cbData);
  signer->issuer.assign(issuer.pbData, issuer.pbData + issuer.cbData);
}

// One WinVerifyTrust call over the file open as `file`; the signer's names
// are read from the verified state when `signer` is given and the file is
// trusted.
LONG VerifyOnce(HANDLE file, const std::u16string& path, DWORD revocation, DWORD providerFlags,
                Signer* signer) {
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = AsWide(path);
  info.hFile = file;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = revocation;
  data.dwProvFlags = providerFlags;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result == ERROR_SUCCESS && signer != nullptr) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* first =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (first != nullptr && first->csCertChain > 0 && first->pasCertChain[0].pCert != nullptr) {
      CopyNames(first->pasCertChain[0].pCert, signer);
    } else {
      result = TRUST_E_NO_SIGNER_CERT;
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace

bool ReadSigner(const std::u16string& path, Signer* signer) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, AsWide(path),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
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
      if (PCCERT_CONTEXT certificate =
              CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
        CopyNames(certificate, signer);
        CertFreeCertificateContext(certificate);
        found = true;
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return found;
}

int32_t VerifyAuthenticode(const std::u16string& path) {
  return static_cast<int32_t>(VerifyOnce(nullptr, path, WTD_REVOKE_NONE, 0, nullptr));
}

int32_t VerifyOpenFile(OsFile& file, const std::u16string& path, RevocationUnknown rule,
                       Signer* signer) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.Native());
  // Every certificate of the chain but the root, which is trusted by being
  // in the root store, is checked for revocation.
  LONG result = VerifyOnce(handle, path, WTD_REVOKE_WHOLECHAIN,
                           WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, signer);
  if (result == static_cast<LONG>(CERT_E_REVOCATION_FAILURE) && rule == RevocationUnknown::Accept) {
    // No revocation server answered: the rest of the check must still
    // hold. A certificate found revoked (CERT_E_REVOKED) never gets here.
    OSTREL_REPORT_EVENT(
        "revocation could not be checked (no revocation server answered); the signature is checked "
        "without it");
    result = VerifyOnce(handle, path, WTD_REVOKE_NONE, 0, signer);
  }
  return static_cast<int32_t>(result);
}

int32_t VerifyUpdateTrust(OsFile& file, const std::u16string& path,
                          const std::u16string& installedPath) {
  // An update comes from the network: whoever can send a revoked program
  // there can as well keep the revocation servers from answering, so an
  // unanswered revocation check refuses the update (the next start asks
  // again).
  Signer incoming;
  const int32_t trusted = VerifyOpenFile(file, path, RevocationUnknown::Refuse, &incoming);
  if (trusted < 0) {
    if (trusted == static_cast<int32_t>(CERT_E_REVOCATION_FAILURE)) {
      OSTREL_REPORT_EVENT(
          "revocation of the new file's signer could not be checked: the update waits for the next "
          "start");
    }
    OSTREL_REPORT_FAILURE("WinVerifyTrust", trusted);
    return trusted;
  }
  Signer installed;
  if (ReadSigner(installedPath, &installed)) {  // else an unsigned (developer) build
    if (incoming.subject != installed.subject || incoming.issuer != installed.issuer) {
      OSTREL_REPORT_EVENT("new file is not signed by the installed file's publisher");
      return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
    }
  }
  // A publisher signs older versions and other programs too: only a later
  // version of this very program may take its place. The version is read by
  // path while `file` is open: nobody can write, rename or delete the file
  // meanwhile, so the path still names the bytes just verified.
  ProgramVersion running, candidate;
  if (!ReadProgramVersion(installedPath, &running)) {
    OSTREL_REPORT_EVENT("installed file carries no version resource to compare with");
    return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }
  if (!ReadProgramVersion(path, &candidate) || !IsLaterVersionOfSameProgram(running, candidate)) {
    OSTREL_REPORT_EVENT("new file is not a later version of the installed program");
    return static_cast<int32_t>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }
  return trusted;
}

}  // namespace update
