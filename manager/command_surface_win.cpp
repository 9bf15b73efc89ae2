/*
 * Builds the fallback menu bar and toolbar from the kGroups and kCommands tables, so both show the
 * same commands in the same group order. BuildMenu makes one popup per group. LoadCommandImages
 * fills an image list and an index vector that runs parallel to kCommands; CreateCommandSurface
 * uses that vector to give each button its image and inserts separators between groups.
 * CommandSurfaceTooltip answers the toolbar's tooltip notifications from the same table.
 */
#include "manager/command_surface_win.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "manager/ribbon/command_ids.h"

namespace ostrel {

namespace {

// Side of each square command bitmap and image-list slot, in pixels.
constexpr int kImageSize = 32;

// Mnemonics avoid Alt+I and Alt+C, which the accelerator table takes.
const wchar_t* MenuTitle(CommandGroup group) {
  switch (group) {
    case CommandGroup::Credentials: return L"C&redentials";
    case CommandGroup::CredentialProvider: return L"Credential &Provider";
    case CommandGroup::Information: return L"I&nformation";
    default: return L"";
  }
}

// "Install Provider\tCtrl+I": the menu shows the shortcut as Windows writes it.
std::wstring MenuItemText(const CommandInfo& command) {
  std::wstring text = command.label;
  if (command.shortcut != nullptr) {
    std::wstring shortcut = command.shortcut;
    std::wstring pretty;
    // Keeps the first letter and every letter after a '+' as they are and lower-cases the rest, so
    // "CTRL+SHIFT+T" becomes "Ctrl+Shift+T". The tab places it in the menu's right-hand shortcut
    // column.
    bool upper = true;
    for (wchar_t c : shortcut) {
      pretty.push_back(upper ? c : static_cast<wchar_t>(towlower(c)));
      upper = (c == L'+');
    }
    text += L"\t" + pretty;
  }
  return text;
}

// Popups follow the order of kGroups, and the items in each popup follow the order of kCommands.
HMENU BuildMenu() {
  HMENU bar = CreateMenu();
  for (const GroupInfo& group : kGroups) {
    HMENU popup = CreatePopupMenu();
    for (const CommandInfo& command : kCommands) {
      if (command.group == group.group)
        AppendMenuW(popup, MF_STRING, command.id, MenuItemText(command).c_str());
    }
    // These items show only their label, with no shortcut column.
    if (group.group == CommandGroup::Credentials) {
      // "Read users" has no button; the menu keeps it reachable.
      for (const CommandInfo& command : kCommands)
        if (command.group == CommandGroup::None)
          AppendMenuW(popup, MF_STRING, command.id, command.label);
    }
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), MenuTitle(group.group));
  }
  return bar;
}

HIMAGELIST LoadCommandImages(HINSTANCE instance, std::vector<int>* imageIndex) {
  HIMAGELIST images = ImageList_Create(kImageSize, kImageSize, ILC_COLOR32, 8, 0);
  // One entry is pushed per kCommands entry, in the same order, even on failure, so a command's
  // position indexes its image. A bitmap that fails to load, or a missing list, leaves
  // I_IMAGENONE.
  for (const CommandInfo& command : kCommands) {
    int index = I_IMAGENONE;
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(command.imageId),
                                                     IMAGE_BITMAP, kImageSize, kImageSize,
                                                     LR_CREATEDIBSECTION));
    if (bitmap != nullptr && images != nullptr) {
      index = ImageList_Add(images, bitmap, nullptr);
      // The image list keeps its own copy, so the loaded bitmap is deleted right away.
      DeleteObject(bitmap);
    }
    imageIndex->push_back(index);
  }
  return images;
}

}  // namespace

HWND CreateCommandSurface(HWND mainWindow, HINSTANCE instance) {
  // The menu is attached first, so the commands stay reachable from it even when the toolbar
  // cannot be created and null is returned.
  SetMenu(mainWindow, BuildMenu());
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                 WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                                     CCS_TOP | CCS_NODIVIDER,
                                 0, 0, 0, 0, mainWindow, nullptr, instance, nullptr);
  if (toolbar == nullptr) return nullptr;
  // Must come before any button is added; it tells the toolbar which TBBUTTON layout it receives.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  std::vector<int> imageIndex;
  HIMAGELIST images = LoadCommandImages(instance, &imageIndex);
  if (images != nullptr) SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));

  std::vector<TBBUTTON> buttons;
  CommandGroup previous = CommandGroup::None;
  // Loops by position because imageIndex[i] must belong to kCommands[i]; commands without a group
  // get no button.
  for (size_t i = 0; i < kCommandCount; ++i) {
    const CommandInfo& command = kCommands[i];
    if (command.group == CommandGroup::None) continue;
    // A separator goes between consecutive buttons of different groups and never before the first
    // button; Add credentials followed by Install Provider gets one between them. This relies on
    // kCommands listing each group's buttons together.
    if (previous != CommandGroup::None && command.group != previous) {
      TBBUTTON separator = {};
      separator.fsStyle = BTNS_SEP;
      // For a separator, iBitmap gives its width in pixels.
      separator.iBitmap = 12;
      buttons.push_back(separator);
    }
    previous = command.group;
    TBBUTTON button = {};
    button.iBitmap = imageIndex[i];
    button.idCommand = static_cast<int>(command.id);
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
    // A string pointer in iString becomes the button's text; the labels are static literals, so
    // the pointer stays valid.
    button.iString = reinterpret_cast<INT_PTR>(command.label);
    buttons.push_back(button);
  }
  SendMessageW(toolbar, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  // Sizes the toolbar to its buttons once they are all added.
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
  return toolbar;
}

bool CommandSurfaceTooltip(NMHDR* header) {
  if (header->code != TTN_GETDISPINFOW) return false;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  for (const CommandInfo& command : kCommands) {
    if (command.id != header->idFrom) continue;
    // Static because lpszText must still point at valid text after this returns; each request
    // overwrites the previous text.
    static std::wstring text;
    text = command.label;
    if (command.shortcut != nullptr) text += std::wstring(L" (") + command.shortcut + L")";
    info->lpszText = const_cast<wchar_t*>(text.c_str());
    return true;
  }
  return false;
}

int CommandSurfaceHeight(HWND toolbar) {
  if (toolbar == nullptr) return 0;
  RECT rect = {};
  // The outer window rectangle, so the height includes any border.
  GetWindowRect(toolbar, &rect);
  return rect.bottom - rect.top;
}

}  // namespace ostrel
