// The manager's commands: identifiers, labels, shortcut texts, images and the
// group each belongs to. The identifiers are shared with the ribbon markup,
// the accelerator table "MENU_1" and the fallback command surface.
//
// Portable: no Windows header, usable from native tests.
#pragma once

#include <cstddef>

namespace ostrel {

inline constexpr unsigned kCmdAddCredentials = 11501;
inline constexpr unsigned kCmdReadUsers = 11502;
inline constexpr unsigned kCmdInstallProvider = 11401;
inline constexpr unsigned kCmdUninstallProvider = 11402;
inline constexpr unsigned kCmdTestInUI = 11404;
inline constexpr unsigned kCmdTestInLogin = 11403;
inline constexpr unsigned kCmdVisitWebsite = 11704;
inline constexpr unsigned kCmdVisitWebsiteAlias = 11703;  // no button; same action
inline constexpr unsigned kCmdAboutOstrel = 11702;

// Which group of the command surface shows a command.
enum class CommandGroup : unsigned {
  None = 0,  // declared, but without a button ("Read users")
  Credentials,
  CredentialProvider,
  Information,
};

struct GroupInfo {
  CommandGroup group;
  const wchar_t* label;
};

// The groups, in the order they are shown.
inline constexpr GroupInfo kGroups[] = {
    {CommandGroup::Credentials, L"Credentials"},
    {CommandGroup::CredentialProvider, L"Credential Provider"},
    {CommandGroup::Information, L"Information"},
};

// A button command. `shortcut` is the shortcut's display text (null when the
// command has none); `imageId` the 32x32 32-bit bitmap resource.
struct CommandInfo {
  unsigned id;
  const wchar_t* label;
  const wchar_t* shortcut;
  unsigned imageId;
  CommandGroup group;
};

// The buttons group by group in the order they are shown, then the commands
// without a button.
inline constexpr CommandInfo kCommands[] = {
    {kCmdAddCredentials, L"Add credentials", nullptr, 60004, CommandGroup::Credentials},
    {kCmdInstallProvider, L"Install Provider", L"CTRL+I", 60010, CommandGroup::CredentialProvider},
    {kCmdTestInUI, L"Test in UI", L"CTRL+T", 60016, CommandGroup::CredentialProvider},
    {kCmdTestInLogin, L"Test in Login", L"CTRL+SHIFT+T", 60019, CommandGroup::CredentialProvider},
    {kCmdUninstallProvider, L"Uninstall Provider", L"CTRL+U", 60013,
     CommandGroup::CredentialProvider},
    {kCmdVisitWebsite, L"Visit Website", nullptr, 60022, CommandGroup::Information},
    {kCmdAboutOstrel, L"About Ostrel", nullptr, 60024, CommandGroup::Information},
    {kCmdReadUsers, L"Read users", nullptr, 60006, CommandGroup::None},
};

inline constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

}  // namespace ostrel
