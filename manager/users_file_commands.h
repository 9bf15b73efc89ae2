// /LIST and /DELETE over the users files: what they print and their exit
// codes, apart from the console they write to and the elevation check
// (console_commands_win.cpp).
//
// A users file that is there but does not load whole (not XML, cut short,
// unreadable) is a failure, never "nothing found": a script must not take a
// damaged file for a machine without entries. /LIST then still prints what
// was read before the damage; /DELETE changes nothing. Both say which file
// on the error stream and exit kExitFailed. A missing or empty file has no
// entries.
#pragma once

#include <functional>
#include <string>

#include "manager/console_command.h"
#include "store/users_store.h"

namespace ostrel {

// Where a command's text goes: standard output and standard error.
class ConsoleStreams {
 public:
  virtual ~ConsoleStreams() = default;
  virtual void Out(const std::string& text) = 0;
  virtual void Err(const std::string& text) = 0;
};

// The users file of a scope (UsersFileOf in the program).
using UsersFileFinder = std::function<UsersFile(CredentialKind)>;

// /LIST: the header, then each entry of the file(s) the command names.
int ListUsersFiles(const ConsoleCommand& command, const UsersFileFinder& fileOf, ConsoleStreams& streams);

// /DELETE: removes every entry of the command's account from its scope's file.
int DeleteAccountEntries(const ConsoleCommand& command, const UsersFileFinder& fileOf, ConsoleStreams& streams);

}  // namespace ostrel
