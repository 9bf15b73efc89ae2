// The manager's commands: identifiers, texts, shortcut texts and images.
//
// One source of truth for the ribbon markup (ribbon.xml), the main window's
// command dispatch and the fallback command surface (menu bar and toolbar).
// The numbers are fixed: the ribbon reports them in its events, the string
// and bitmap resources are stored under them, and the accelerator table
// "MENU_1" sends the same identifiers through WM_COMMAND.
//
// Portable: no Windows header, usable from native tests.
#pragma once

#include <cstddef>

namespace ostrel {

// Buttons (UI_COMMANDTYPE_ACTION in the ribbon's events).
inline constexpr unsigned kCmdAddCredentials = 11501;
inline constexpr unsigned kCmdReadUsers = 11502;
inline constexpr unsigned kCmdInstallProvider = 11401;
inline constexpr unsigned kCmdUninstallProvider = 11402;
inline constexpr unsigned kCmdTestInUI = 11404;
inline constexpr unsigned kCmdTestInLogin = 11403;
inline constexpr unsigned kCmdVisitWebsite = 11704;
inline constexpr unsigned kCmdAboutOstrel = 11702;

// The tab and its groups.
inline constexpr unsigned kCmdTab1 = 59001;
inline constexpr unsigned kCmdTab1Group1 = 59101;
inline constexpr unsigned kCmdTab1Group3 = 59202;
inline constexpr unsigned kCmdTab1Group5 = 59205;

// Internal commands of the markup; the window gives them no handling.
inline constexpr unsigned kCmdInternalCmd2 = 61000;
inline constexpr unsigned kCmdInternalCmd4 = 61001;

// The application icon's resource name.
inline constexpr const wchar_t* kAppIconName = L"ICON_1";

// Which group of the one tab shows a command.
enum class CommandGroup : unsigned {
  None = 0,  // declared, but without a button ("Read users")
  Credentials,
  CredentialProvider,
  Information,
};

// A group of the tab: its command, label and label's string resource.
struct GroupInfo {
  CommandGroup group;
  unsigned id;
  const wchar_t* name;
  const wchar_t* label;
  unsigned labelStringId;
};

// The tab's groups, in the order they are shown.
inline constexpr GroupInfo kGroups[] = {
    {CommandGroup::Credentials, kCmdTab1Group1, L"Tab1Group1", L"Credentials", 60002},
    {CommandGroup::CredentialProvider, kCmdTab1Group3, L"Tab1Group3", L"Credential Provider",
     60007},
    {CommandGroup::Information, kCmdTab1Group5, L"Tab1Group5", L"Information", 60020},
};

inline constexpr const wchar_t* kTabLabel = L"OSTREL";
inline constexpr unsigned kTabLabelStringId = 60001;

// A button command. `shortcut` is the shortcut's display text (null when the
// command has none); `shortcutKey`/`shortcutShift` say the same as a key:
// Ctrl plus the upper-case letter, with Shift when `shortcutShift`.
struct CommandInfo {
  unsigned id;
  const wchar_t* name;  // markup name; null for "Read users", which has none
  const wchar_t* label;
  unsigned labelStringId;
  const wchar_t* shortcut;
  unsigned shortcutStringId;  // 0 when there is no shortcut
  char shortcutKey;           // 0 when there is no shortcut
  bool shortcutShift;
  unsigned imageId;  // 32x32 32-bit bitmap resource
  CommandGroup group;
};

// The buttons in the order the tab shows them (group by group), then the
// commands that have no button.
inline constexpr CommandInfo kCommands[] = {
    {kCmdAddCredentials, L"t1", L"Add credentials", 60003, nullptr, 0, 0, false, 60004,
     CommandGroup::Credentials},
    {kCmdInstallProvider, L"i1", L"Install Provider", 60008, L"CTRL+I", 60009, 'I', false, 60010,
     CommandGroup::CredentialProvider},
    {kCmdTestInUI, L"i3", L"Test in UI", 60014, L"CTRL+T", 60015, 'T', false, 60016,
     CommandGroup::CredentialProvider},
    {kCmdTestInLogin, L"i4", L"Test in Login", 60017, L"CTRL+SHIFT+T", 60018, 'T', true, 60019,
     CommandGroup::CredentialProvider},
    {kCmdUninstallProvider, L"i2", L"Uninstall Provider", 60011, L"CTRL+U", 60012, 'U', false,
     60013, CommandGroup::CredentialProvider},
    {kCmdVisitWebsite, L"h4", L"Visit Website", 60021, nullptr, 0, 0, false, 60022,
     CommandGroup::Information},
    {kCmdAboutOstrel, L"h2", L"About Ostrel", 60023, nullptr, 0, 0, false, 60024,
     CommandGroup::Information},
    {kCmdReadUsers, nullptr, L"Read users", 60005, nullptr, 0, 0, false, 60006,
     CommandGroup::None},
};

inline constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// The button command with identifier `id`, or null when `id` is not one.
constexpr const CommandInfo* FindCommand(unsigned id) {
  for (const CommandInfo& command : kCommands) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

// The group entry for `group`, or null for CommandGroup::None.
constexpr const GroupInfo* FindGroup(CommandGroup group) {
  for (const GroupInfo& info : kGroups) {
    if (info.group == group) return &info;
  }
  return nullptr;
}

}  // namespace ostrel
