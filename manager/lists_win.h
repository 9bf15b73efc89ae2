// The users list (901) and the keys list (902) of the main window.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "store/credential_kind.h"
#include "store/users_store.h"

namespace ostrel {

// Creates both list views with their columns and the users list's groups.
void CreateLists(HWND mainWindow, HINSTANCE instance);

// Sizes a column to the larger of its content and its header's text.
void AutoSizeColumn(HWND list, int column);

// Fits the users list's empty-list hint (what "Add credentials" does) into
// the list below its header; RebuildUsersList shows it while there is no
// entry.
void PlaceUsersHint(HWND usersList);

// Empties the users list and fills it from both users files; sets the two
// counts in State().
void RebuildUsersList(HWND usersList);

// Appends one item per entry in `entries` to the users list, in the group of
// `kind`. Returns the number appended.
unsigned FillUsersList(HWND usersList, const std::vector<EntrySummary>& entries, CredentialKind kind);

// Empties the keys list and fills it with the attached HID devices, marking
// the chosen key; security keys (IsSecurityKey) are drawn in bold.
void RebuildKeysList(HWND keysList);

// The keys list's NM_CUSTOMDRAW: the rows of security keys in bold, the
// texts unchanged. Returns the result the notification is answered with.
LRESULT DrawKeysListItem(NMLVCUSTOMDRAW* draw);

// Double-click in the keys list: stores the selected device as the preferred
// key of both users files and rebuilds the keys list.
void ChooseKey(HWND keysList);

// A key pressed in the users list: Delete, after confirmation, removes the
// selected entry and rebuilds the users list.
void DeleteEntry(HWND usersList, WORD keyCode);

}  // namespace ostrel
