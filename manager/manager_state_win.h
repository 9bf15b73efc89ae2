// Process-wide state of the manager, touched only on the UI thread.
#pragma once

#include <windows.h>

#include "manager/account_credentials.h"

namespace ostrel {

constexpr wchar_t kProductName[] = L"Ostrel";
constexpr int kUsersListId = 901;
constexpr int kKeysListId = 902;
constexpr UINT WM_READKEYS = WM_USER + 70;
constexpr UINT WM_READUSERS = WM_USER + 201;
constexpr int kInitialRibbonHeight = 120;

struct ManagerState {
  HINSTANCE instance = nullptr;
  HICON appIcon = nullptr;
  HWND mainWindow = nullptr;
  HWND commandBar = nullptr;  // the toolbar of the fallback command surface
  bool ribbonShown = false;   // the ribbon is loaded and is the command surface
  int ribbonHeight = kInitialRibbonHeight;
  unsigned localUserCount = 0;
  unsigned remoteUserCount = 0;
  AccountCredentials account;  // the account being enrolled; password wiped after
};

ManagerState& State();

// A message box with the caption "Ostrel".
int ShowMessage(HWND owner, const wchar_t* text, UINT style);

}  // namespace ostrel
