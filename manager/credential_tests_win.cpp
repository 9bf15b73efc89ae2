#include "manager/credential_tests_win.h"

#include <wtsapi32.h>

#include "common/secure_wipe.h"
#include "common/wide.h"
#include "manager/credential_prompt_win.h"
#include "manager/credential_test_text.h"
#include "manager/manager_state_win.h"

namespace ostrel {

void TestInUI(HWND mainWindow) {
  if (State().remoteUserCount == 0)
    ShowMessage(mainWindow,
                L"You have no users with UI credentials. It is likely that Ostrel will not be shown "
                L"in the credentials dialog.",
                MB_OK);
  AccountCredentials result;
  if (FAILED(PromptForCredentials(mainWindow, 0, result))) return;
  SplitQualifiedUserName(result.domain, result.user);
  result.WipePassword();
  std::u16string text = CredentialTestText(result.domain, result.user);
  ShowMessage(mainWindow, AsWide(text), MB_OK);
  if (!text.empty()) SecureWipe(&text[0], text.size() * sizeof(char16_t));
}

void TestInLogin(HWND mainWindow) {
  if (State().localUserCount == 0)
    ShowMessage(mainWindow,
                L"You have no users with Logon credentials. It is likely that Ostrel will not be "
                L"shown in the login screen.",
                MB_OK);
  // Wine answers TRUE without disconnecting anything.
  WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, FALSE);
}

}  // namespace ostrel
