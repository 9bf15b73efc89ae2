#include "manager/lists_win.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "key/discovery.h"
#include "manager/list_items.h"
#include "manager/manager_state_win.h"
#include "store/text_converter.h"
#include "store/users_store.h"

namespace ostrel {

namespace {

constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER;
constexpr DWORD kListExStyle = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;

// Item parameter of a keys-list row that is a security key.
constexpr LPARAM kSecurityKeyItem = 1;

// Room a header item takes beside its text (its margins and divider).
constexpr int kHeaderTextPadding = 16;

// The hint shown inside the users list while it has no entry.
constexpr int kUsersHintId = 903;
constexpr wchar_t kUsersHintText[] =
    L"No credentials yet. Plug in your security key, then choose \"Add credentials\": it asks for a "
    L"Windows account and its password, keeps them protected and lets the key's touch log that account on.";

// The bold form of a list's font, made once and freed at exit.
class BoldListFont {
 public:
  ~BoldListFont() {
    if (font_ != nullptr) DeleteObject(font_);
  }
  HFONT For(HWND list) {
    if (font_ != nullptr) return font_;
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    if (base == nullptr) base = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW description = {};
    if (GetObjectW(base, sizeof(description), &description) == 0) return nullptr;
    description.lfWeight = FW_BOLD;
    font_ = CreateFontIndirectW(&description);
    return font_;
  }

 private:
  HFONT font_ = nullptr;
};

// The users list answers for its hint's colours: the list's own background,
// the text in the system's grey.
LRESULT CALLBACK UsersListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  if (message == WM_NCDESTROY) RemoveWindowSubclass(list, UsersListProc, id);
  if (message == WM_CTLCOLORSTATIC) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

// The keys list's bold font.
BoldListFont& KeysBoldFont() {
  static BoldListFont bold;
  return bold;
}

// Room a cell takes beside its text.
constexpr int kCellTextPadding = 14;

// Widens the columns of `list` where a row drawn in bold (a security key)
// needs more than the widths measured in the list's own font.
void WidenForBoldRows(HWND list, int columns) {
  HFONT bold = KeysBoldFont().For(list);
  HDC dc = GetDC(list);
  if (bold == nullptr || dc == nullptr) {
    if (dc != nullptr) ReleaseDC(list, dc);
    return;
  }
  HGDIOBJ previous = SelectObject(dc, bold);
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int column = 0; column < columns; ++column) {
    LRESULT width = SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0);
    const LRESULT measured = width;
    for (int row = 0; row < rows; ++row) {
      wchar_t text[512] = {};
      LVITEMW item = {};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = row;
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = static_cast<int>(sizeof(text) / sizeof(text[0]));
      if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.lParam != kSecurityKeyItem)
        continue;
      SIZE size = {};
      if (GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size) && size.cx + kCellTextPadding > width)
        width = size.cx + kCellTextPadding;
    }
    if (width > measured) SendMessageW(list, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(static_cast<int>(width), 0));
  }
  SelectObject(dc, previous);
  ReleaseDC(list, dc);
}

HWND CreateList(HWND parent, HINSTANCE instance, int id) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", kListStyle, 0, 0, 1, 1, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (list != nullptr) SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExStyle);
  return list;
}

void AppendGroup(HWND list, const wchar_t* header, int id) {
  LVGROUP group = {};
  group.cbSize = sizeof(group);
  group.mask = LVGF_HEADER | LVGF_GROUPID;
  group.pszHeader = const_cast<wchar_t*>(header);
  group.iGroupId = id;
  SendMessageW(list, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&group));
}

void InsertColumns(HWND list, const wchar_t* const* titles, int count) {
  for (int i = 0; i < count; ++i) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(titles[i]);
    column.cx = 30;
    column.iSubItem = 0;
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    AutoSizeColumn(list, i);
  }
}

int ColumnCount(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  return header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

void AutoSizeAll(HWND list) {
  const int columns = ColumnCount(list);
  for (int i = 0; i < columns; ++i) AutoSizeColumn(list, i);
}

void SetSubItem(HWND list, int item, int column, const std::u16string& text) {
  LVITEMW subItem = {};
  subItem.iSubItem = column;
  subItem.pszText = const_cast<wchar_t*>(AsWide(text));
  SendMessageW(list, LVM_SETITEMTEXTW, item, reinterpret_cast<LPARAM>(&subItem));
}

int AppendItem(HWND list, const std::u16string& text, LPARAM parameter, int groupId) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT | LVIF_PARAM | (groupId >= 0 ? LVIF_GROUPID : 0);
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(AsWide(text));
  item.lParam = parameter;
  item.iGroupId = groupId;
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int FirstSelected(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

}  // namespace

void CreateLists(HWND mainWindow, HINSTANCE instance) {
  HWND users = CreateList(mainWindow, instance, kUsersListId);
  HWND keys = CreateList(mainWindow, instance, kKeysListId);
  if (users != nullptr) {
    SendMessageW(users, LVM_ENABLEGROUPVIEW, TRUE, 0);
    AppendGroup(users, L"Local Login", UsersGroupId(CredentialKind::Local));
    AppendGroup(users, L"Remote Login", UsersGroupId(CredentialKind::Remote));
    static const wchar_t* const kUserColumns[] = {L"#", L"Domain", L"User name"};
    InsertColumns(users, kUserColumns, 3);
    // Hidden until the list turns out empty; in the list's own font, and
    // never painted over by the list.
    SetWindowLongPtrW(users, GWL_STYLE, GetWindowLongPtrW(users, GWL_STYLE) | WS_CLIPCHILDREN);
    SetWindowSubclass(users, UsersListProc, 0, 0);
    HWND hint = CreateWindowExW(0, L"STATIC", kUsersHintText, WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 1, 1, users,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kUsersHintId)), instance, nullptr);
    if (hint != nullptr) SendMessageW(hint, WM_SETFONT, SendMessageW(users, WM_GETFONT, 0, 0), FALSE);
  }
  if (keys != nullptr) {
    static const wchar_t* const kKeyColumns[] = {L"#", L"VID", L"PID", L"Name"};
    InsertColumns(keys, kKeyColumns, 4);
  }
}

void AutoSizeColumn(HWND list, int column) {
  // The header's width is measured from its text: LVSCW_AUTOSIZE_USEHEADER
  // would stretch the last column over whatever width the list has (none
  // while it is being created), and an empty list has no content to size by.
  wchar_t title[64] = {};
  LVCOLUMNW header = {};
  header.mask = LVCF_TEXT;
  header.pszText = title;
  header.cchTextMax = static_cast<int>(sizeof(title) / sizeof(title[0]));
  LRESULT width = 0;
  if (SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&header))) {
    width = SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(title)) + kHeaderTextPadding;
  }
  if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE);
    const LRESULT contentWidth = SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0);
    if (contentWidth > width) width = contentWidth;
  }
  SendMessageW(list, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(static_cast<int>(width), 0));
}

void PlaceUsersHint(HWND usersList) {
  HWND hint = GetDlgItem(usersList, kUsersHintId);
  if (hint == nullptr) return;
  RECT client = {};
  GetClientRect(usersList, &client);
  RECT header = {};
  HWND headerWindow = reinterpret_cast<HWND>(SendMessageW(usersList, LVM_GETHEADER, 0, 0));
  if (headerWindow != nullptr) GetWindowRect(headerWindow, &header);
  const int margin = 12;
  const int top = static_cast<int>(header.bottom - header.top) + margin;
  const int width = static_cast<int>(client.right) - 2 * margin;
  const int height = static_cast<int>(client.bottom) - top - margin;
  SetWindowPos(hint, nullptr, margin, top, width > 0 ? width : 0, height > 0 ? height : 0,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

unsigned FillUsersList(HWND usersList, const std::vector<EntrySummary>& entries, CredentialKind kind) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const int item = AppendItem(usersList, DecimalText(i + 1), UsersItemParameter(kind, i),
                                UsersGroupId(kind));
    if (item < 0) continue;
    SetSubItem(usersList, item, 1, entries[i].domain);
    SetSubItem(usersList, item, 2, entries[i].user);
  }
  return static_cast<unsigned>(entries.size());
}

void RebuildUsersList(HWND usersList) {
  if (usersList == nullptr) return;
  SendMessageW(usersList, WM_SETREDRAW, FALSE, 0);
  SendMessageW(usersList, LVM_DELETEALLITEMS, 0, 0);
  ManagerState& state = State();
  state.localUserCount =
      FillUsersList(usersList, ListEntries(CredentialKind::Local), CredentialKind::Local);
  state.remoteUserCount =
      FillUsersList(usersList, ListEntries(CredentialKind::Remote), CredentialKind::Remote);
  AutoSizeAll(usersList);
  HWND hint = GetDlgItem(usersList, kUsersHintId);
  if (hint != nullptr) {
    PlaceUsersHint(usersList);
    ShowWindow(hint, state.localUserCount + state.remoteUserCount == 0 ? SW_SHOWNA : SW_HIDE);
  }
  SendMessageW(usersList, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(usersList, nullptr, TRUE);
}

void RebuildKeysList(HWND keysList) {
  if (keysList == nullptr) return;
  SendMessageW(keysList, LVM_DELETEALLITEMS, 0, 0);
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  const std::u16string chosen =
      SelectKeyPath(devices, [] { return ReadPreferredKey(CredentialKind::Local); });
  for (size_t i = 0; i < devices.size(); ++i) {
    const int item =
        AppendItem(keysList, KeyItemText(i, devices[i].name, chosen, devices.size()),
                   IsSecurityKey(devices[i]) ? kSecurityKeyItem : 0, -1);
    if (item < 0) continue;
    SetSubItem(keysList, item, 1, DecimalText(devices[i].vendorId));
    SetSubItem(keysList, item, 2, DecimalText(devices[i].productId));
    SetSubItem(keysList, item, 3, devices[i].name);
  }
  AutoSizeAll(keysList);
  // Security keys are drawn in bold (DrawKeysListItem).
  WidenForBoldRows(keysList, ColumnCount(keysList));
}

LRESULT DrawKeysListItem(NMLVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && draw->nmcd.lItemlParam == kSecurityKeyItem) {
    HFONT font = KeysBoldFont().For(draw->nmcd.hdr.hwndFrom);
    if (font != nullptr) {
      SelectObject(draw->nmcd.hdc, font);
      return CDRF_NEWFONT;
    }
  }
  return CDRF_DODEFAULT;
}

void ChooseKey(HWND keysList) {
  const int selected = FirstSelected(keysList);
  if (selected < 0) return;
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  if (devices.size() == 1 || static_cast<size_t>(selected) >= devices.size()) return;
  SetPreferredKey(devices[static_cast<size_t>(selected)].name);
  SendMessageW(State().mainWindow, WM_READKEYS, 0, 0);
}

void DeleteEntry(HWND usersList, WORD keyCode) {
  const int selected = FirstSelected(usersList);
  if (selected < 0 || keyCode != VK_DELETE) return;
  if (ShowMessage(State().mainWindow, L"Delete this entry?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = selected;
  EntryRef entry;
  if (!SendMessageW(usersList, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ||
      !EntryFromParameter(static_cast<long>(item.lParam), &entry)) {
    OSTREL_REPORT_EVENT("the selected item names no entry; nothing deleted");
    return;
  }
  if (RemoveEntry(entry.kind, entry.position))
    OSTREL_REPORT_EVENT("entry deleted");
  else
    OSTREL_REPORT_EVENT("entry not deleted");
  SendMessageW(State().mainWindow, WM_READUSERS, 0, 0);
}

}  // namespace ostrel
