#include "manager/enrolment_win.h"

#include <commctrl.h>

#include "common/secure_wipe.h"
#include "common/wide.h"
#include "manager/credential_prompt_win.h"
#include "manager/enrolment.h"
#include "manager/key_enrolment.h"
#include "manager/manager_state_win.h"
#include "manager/resources/resource_ids.h"

namespace ostrel {

namespace {

constexpr int kLocalButton = 101;
constexpr int kRemoteButton = 102;
constexpr UINT WM_SELECT_ACCOUNT = WM_APP + 1;  // wParam: error code the prompt shows
constexpr int kFieldUnits = 1000;

// DIALOG_USER's state for one run of the dialog.
struct UserDialog {
  int button;  // the task dialog's button: 102 Remote, anything else Local
  AccountCredentials* account;
  bool manualEntry = false;
};

bool VerifyLogon(const AccountCredentials& account) {
  HANDLE token = nullptr;
  if (!LogonUserW(AsWide(account.user), AsWide(account.domain), AsWide(account.password),
                  LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token))
    return false;
  CloseHandle(token);
  return true;
}

std::u16string ReadField(HWND dialog, int id) {
  wchar_t buffer[kFieldUnits] = {};
  GetDlgItemTextW(dialog, id, buffer, kFieldUnits);
  std::u16string text = AsU16(buffer);
  SecureWipe(buffer, sizeof(buffer));
  return text;
}

void ReadDialogFields(HWND dialog, AccountCredentials& account) {
  account.domain = ReadField(dialog, IDC_USER_DOMAIN);
  account.user = ReadField(dialog, IDC_USER_NAME);
  account.WipePassword();
  account.password = ReadField(dialog, IDC_USER_PASSWORD);
}

void EnableFields(HWND dialog, BOOL enable) {
  for (int id : {IDC_USER_DOMAIN, IDC_USER_NAME, IDC_USER_PASSWORD})
    EnableWindow(GetDlgItem(dialog, id), enable);
}

void EndUserDialog(HWND dialog, INT_PTR result) {
  SetDlgItemTextW(dialog, IDC_USER_PASSWORD, L"");
  EndDialog(dialog, result);
}

// "Select ...": the credentials prompt, the logon check, then OK.
void SelectAccount(HWND dialog, UserDialog& state, DWORD errorCode) {
  AccountCredentials& account = *state.account;
  if (FAILED(PromptForCredentials(dialog, errorCode, account))) {
    EndUserDialog(dialog, 0);
    return;
  }
  SplitQualifiedUserName(account.domain, account.user);
  if (!account.password.empty() && !VerifyLogon(account)) {
    PostMessageW(dialog, WM_SELECT_ACCOUNT, ERROR_ACCESS_DENIED, 0);
    return;
  }
  EnableFields(dialog, FALSE);
  state.manualEntry = false;
  SetDlgItemTextW(dialog, IDC_USER_DOMAIN, AsWide(account.domain));
  SetDlgItemTextW(dialog, IDC_USER_NAME, AsWide(account.user));
  SetDlgItemTextW(dialog, IDC_USER_PASSWORD, L"***");
  SetFocus(GetDlgItem(dialog, IDOK));
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

INT_PTR CALLBACK UserDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<UserDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state = reinterpret_cast<UserDialog*>(lParam);
      if (state->button == kRemoteButton) {
        state->manualEntry = true;
        DestroyWindow(GetDlgItem(dialog, IDC_USER_SELECT));
        EnableFields(dialog, TRUE);
        SetFocus(GetDlgItem(dialog, IDC_USER_DOMAIN));
      } else {
        state->manualEntry = false;
        EnableFields(dialog, FALSE);
        ShowWindow(dialog, SW_SHOW);
        PostMessageW(dialog, WM_SELECT_ACCOUNT, 0, 0);
      }
      return FALSE;  // focus set here
    case WM_SELECT_ACCOUNT:
      SelectAccount(dialog, *state, static_cast<DWORD>(wParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (state->manualEntry) ReadDialogFields(dialog, *state->account);
          if (!state->account->user.empty()) EndUserDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndUserDialog(dialog, 0);
          return TRUE;
        case IDC_USER_SELECT:
          SelectAccount(dialog, *state, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      EndUserDialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

class WindowPrompts : public EnrolmentPrompts {
 public:
  explicit WindowPrompts(HWND owner) : owner_(owner) {}

  bool ChooseKind(CredentialKind* kind) override {
    static const TASKDIALOG_BUTTON kButtons[] = {
        {kLocalButton,
         L"Local Credentials\r\nCredentials used to login to this computer. These can only be used "
         L"from this computer at the login startup screen."},
        {kRemoteButton,
         L"Remote Credentials\r\nCredentials used to login to a remote computer. These can only be "
         L"used from this computer and the current account  to login to a remote PC, like a RDP "
         L"session."},
    };
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof(config);
    config.hwndParent = owner_;
    config.hInstance = State().instance;
    config.dwFlags = TDF_USE_HICON_MAIN | TDF_USE_COMMAND_LINKS;
    config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
    config.pszWindowTitle = kProductName;
    config.hMainIcon = State().appIcon;
    config.pszMainInstruction = L"Credentials Type";
    config.pszContent = L"Choose what are the credentials for:";
    config.cButtons = 2;
    config.pButtons = kButtons;
    int pressed = 0;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return false;
    if (pressed != kLocalButton && pressed != kRemoteButton) return false;
    button_ = pressed;
    *kind = pressed == kLocalButton ? CredentialKind::Local : CredentialKind::Remote;
    return true;
  }

  bool ReportNoKey(bool devicesAttached) override {
    if (devicesAttached) {
      ShowMessage(owner_,
                  L"Please insert your Yubico Key and retry.\r\nIf it is already inserted, select "
                  L"it from the list at the right.",
                  MB_OK);
      return false;
    }
    return ShowMessage(owner_, L"Please insert your Yubico Key and retry.", MB_OKCANCEL) == IDOK;
  }

  bool AskAccount(CredentialKind, AccountCredentials& account) override {
    UserDialog dialog = {button_, &account};
    return DialogBoxParamW(State().instance, L"DIALOG_USER", owner_, UserDialogProc,
                           reinterpret_cast<LPARAM>(&dialog)) == 1;
  }

  bool ConfirmTouch() override {
    return ShowMessage(owner_, L"Press the button on your Yubico USB Key, then press OK",
                       MB_OKCANCEL) == IDOK;
  }

 private:
  HWND owner_;
  int button_ = kLocalButton;
};

}  // namespace

void AddCredentials(HWND mainWindow) {
  WindowPrompts prompts(mainWindow);
  U2FEnrolmentKey key;
  UsersFileEnrolmentStore store;
  const EnrolmentOutcome outcome = RunEnrolment(prompts, key, store, State().account);
  if (outcome.storeReached()) SendMessageW(mainWindow, WM_READUSERS, 0, 0);
}

}  // namespace ostrel
