// The manager's command line for scripts: commands answered on the console
// without a window. The parsing and the texts are portable; the Windows
// program runs them (console_commands_win.cpp).
//
//   ostrel.exe /LIST [Local|Remote]      entries of the users files
//   ostrel.exe /DELETE Local|Remote DOMAIN\USER
//                                        deletes that account's entries
//                                        (\USER: entries without a domain)
//   ostrel.exe /STATUS                   installed state and version
//   ostrel.exe /?                        the usage
//
// Switches compare without regard to letter case and may start with '/' or
// '-'. "/INSTALL" and "/UNINSTALL" stay what they were (the whole command
// line selects the mode); enrolment stays in the window, it needs a touch
// and a password.
#pragma once

#include <string>
#include <vector>

#include "store/credential_kind.h"

namespace ostrel {

// Exit codes of the console commands.
enum ConsoleExitCode : int {
  kExitSuccess = 0,       // done; for /LIST at least one entry printed
  kExitFailed = 1,        // a file could not be read or written, or a bad command line
  kExitNothingFound = 2,  // /LIST printed no entry; /DELETE found no such account
  kExitRefused = 5,       // the command needs an elevated prompt (administrator)
};

enum class ConsoleAction {
  None,    // not a console command: the window, or the "/INSTALL" modes
  List,
  Delete,
  Status,
  Help,
  Usage,   // a bad command line: print `problem` and the usage, fail
};

struct ConsoleCommand {
  ConsoleAction action = ConsoleAction::None;
  bool bothScopes = true;  // /LIST without a scope
  CredentialKind scope = CredentialKind::Local;
  std::u16string domain;
  std::u16string user;
  std::string problem;  // for Usage: what was wrong
};

// Reads the arguments after the program name. No arguments, or a first one
// that is not a switch, or "/INSTALL"/"/UNINSTALL" with anything, are not
// console commands (ConsoleAction::None): the caller keeps its window and
// install modes. An unknown switch or missing or extra arguments give Usage.
ConsoleCommand ParseConsoleCommand(const std::vector<std::u16string>& args);

// The usage text, lines ending in "\n".
std::string ConsoleUsage();

// The header line of /LIST (tab-separated column names, "\n" at the end).
std::string ListHeader();

// One /LIST line: scope, domain, user and the file's preferred key, tab
// separated, UTF-8, "\n" at the end. Characters below U+0020, U+007F and '%'
// inside a field are written as %XX (bytes of their UTF-8 form), so a field
// never holds a tab or a line break. An empty preferred key is "-".
std::string ListLine(CredentialKind scope, const std::u16string& domain, const std::u16string& user,
                     const std::u16string& preferredKey);

// "Local" or "Remote".
const char* ScopeName(CredentialKind scope);

// True when two accounts are the same: the domain and the user name each
// equal without regard to the letter case of A-Z (Windows compares account
// names without case).
bool SameAccount(const std::u16string& domainA, const std::u16string& userA,
                 const std::u16string& domainB, const std::u16string& userB);

}  // namespace ostrel
