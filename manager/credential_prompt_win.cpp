#include "manager/credential_prompt_win.h"

#include <wincred.h>

#include <cstdlib>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "common/wide.h"
#include "manager/manager_state_win.h"
#include "manager/resources/resource_ids.h"

namespace ostrel {

namespace {

// Unpacking flag for an answer whose password the prompt protected; the
// MinGW headers do not name it.
constexpr DWORD kCredPackProtectedCredentials = 0x1;

// Buffer sizes of the unpacked answer, in UTF-16 units.
constexpr DWORD kUserUnits = 514;
constexpr DWORD kDomainUnits = 338;
constexpr DWORD kPasswordUnits = 257;

// Frees the prompt's packed answer after wiping it (it holds the password).
class PackedAnswer {
 public:
  ~PackedAnswer() {
    if (data != nullptr) {
      SecureWipe(data, size);
      CoTaskMemFree(data);
    }
  }
  void* data = nullptr;
  ULONG size = 0;
};

HRESULT SystemPrompt(HWND owner, DWORD errorCode, AccountCredentials& out) {
  CREDUI_INFOW info = {};
  info.cbSize = sizeof(info);
  info.hwndParent = owner;
  info.pszMessageText = L"Please enter the credentials of the chosen account.";
  info.pszCaptionText = L"Secure Area";
  ULONG package = 0;
  BOOL save = FALSE;
  PackedAnswer answer;
  const DWORD result = CredUIPromptForWindowsCredentialsW(&info, errorCode, &package, nullptr, 0,
                                                          &answer.data, &answer.size, &save, 0);
  if (result != ERROR_SUCCESS) {
    OSTREL_REPORT_FAILURE("CredUIPromptForWindowsCredentialsW", result);
    return E_FAIL;
  }
  wchar_t user[kUserUnits] = {};
  wchar_t domain[kDomainUnits] = {};
  wchar_t password[kPasswordUnits] = {};
  DWORD userUnits = kUserUnits, domainUnits = kDomainUnits, passwordUnits = kPasswordUnits;
  if (!CredUnPackAuthenticationBufferW(kCredPackProtectedCredentials, answer.data, answer.size,
                                       user, &userUnits, domain, &domainUnits, password,
                                       &passwordUnits)) {
    OSTREL_REPORT_FAILURE("CredUnPackAuthenticationBufferW", GetLastError());
    SecureWipe(password, sizeof(password));
    return E_FAIL;
  }
  out.domain = AsU16(domain);
  out.user = AsU16(user);
  out.WipePassword();
  out.password = AsU16(password);
  SecureWipe(password, sizeof(password));
  return S_OK;
}

#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds: Wine's credentials prompt is not implemented (it answers
// ERROR_CALL_NOT_IMPLEMENTED at once), so with OSTREL_TEST_CREDENTIALS_DIALOG
// set a plain dialog "Secure Area" stands in for it: a user name field that
// may hold "DOMAIN\user", a password field, and the error code shown as text.
struct TestPromptContext {
  DWORD errorCode;
  AccountCredentials* out;
};

INT_PTR CALLBACK TestPromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      const auto* context = reinterpret_cast<TestPromptContext*>(lParam);
      wchar_t text[64] = {};
      if (context->errorCode != 0) wsprintfW(text, L"Error %lu", context->errorCode);
      SetDlgItemTextW(dialog, IDC_PROMPT_ERROR, text);
      SetFocus(GetDlgItem(dialog, IDC_PROMPT_USER));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* context = reinterpret_cast<TestPromptContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
        wchar_t buffer[1000] = {};
        GetDlgItemTextW(dialog, IDC_PROMPT_USER, buffer, 1000);
        context->out->user = AsU16(buffer);
        context->out->domain.clear();
        GetDlgItemTextW(dialog, IDC_PROMPT_PASSWORD, buffer, 1000);
        context->out->WipePassword();
        context->out->password = AsU16(buffer);
        SecureWipe(buffer, sizeof(buffer));
        SetDlgItemTextW(dialog, IDC_PROMPT_PASSWORD, L"");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

bool TestPromptWanted() { return std::getenv("OSTREL_TEST_CREDENTIALS_DIALOG") != nullptr; }

HRESULT TestPrompt(HWND owner, DWORD errorCode, AccountCredentials& out) {
  TestPromptContext context = {errorCode, &out};
  const INT_PTR result = DialogBoxParamW(State().instance, L"DIALOG_TEST_PROMPT", owner,
                                         TestPromptProc, reinterpret_cast<LPARAM>(&context));
  if (result != 1) {
    OSTREL_REPORT_FAILURE("CredUIPromptForWindowsCredentialsW", ERROR_CANCELLED);
    return E_FAIL;
  }
  return S_OK;
}
#endif

}  // namespace

HRESULT PromptForCredentials(HWND owner, DWORD errorCode, AccountCredentials& out) {
#ifdef OSTREL_TEST_DEVICE_PORT
  if (TestPromptWanted()) return TestPrompt(owner, errorCode, out);
#endif
  return SystemPrompt(owner, errorCode, out);
}

}  // namespace ostrel
