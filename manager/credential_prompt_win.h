// The Windows credentials prompt, shared by enrolment and "Test in UI".
#pragma once

#include <windows.h>

#include "manager/account_credentials.h"

namespace ostrel {

// Shows the credentials prompt owned by `owner`, with `errorCode` (0 for
// none) as the authentication error it displays. On S_OK `out` holds the
// domain, user name and password the prompt returned (the user name may
// still be qualified, see SplitQualifiedUserName). E_FAIL when the prompt
// failed or was cancelled; the reason goes to the diagnostics channel.
HRESULT PromptForCredentials(HWND owner, DWORD errorCode, AccountCredentials& out);

}  // namespace ostrel
