/*
 * Turns an argument list into a ConsoleCommand and formats the /LIST output. ParseConsoleCommand
 * looks only at the first argument's switch name, checks the count of further arguments for each
 * switch and fills in scope, domain and user; every problem becomes a Usage command carrying its
 * message. ListHeader and ListLine build tab-separated UTF-8 lines whose fields pass through
 * Field's escaping. SameAccount compares accounts with the same ASCII-only case folding that scope
 * names get.
 */
#include "manager/console_command.h"

#include "common/utf_convert.h"

namespace ostrel {

namespace {

char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Sizes must match, then each unit after folding A to Z only; every other unit, non-ASCII letters
// included, must match exactly, so "É" and "é" differ.
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// A leading '/' or '-' marks a switch, so "-list" and "/LIST" name the same switch.
bool IsSwitch(const std::u16string& arg) {
  return !arg.empty() && (arg[0] == u'/' || arg[0] == u'-');
}

// The switch's name in lower case, without its '/' or '-'.
std::u16string SwitchName(const std::u16string& arg) {
  std::u16string name;
  for (size_t i = 1; i < arg.size(); ++i) name.push_back(LowerAscii(arg[i]));
  return name;
}

// Writes `scope` only on a match; on a mismatch it is left untouched and the caller reports usage.
bool ReadScope(const std::u16string& text, CredentialKind& scope) {
  if (EqualIgnoringCase(text, u"local")) {
    scope = CredentialKind::Local;
    return true;
  }
  if (EqualIgnoringCase(text, u"remote")) {
    scope = CredentialKind::Remote;
    return true;
  }
  return false;
}

// Every parse error leaves through here: the action is Usage and `problem` holds the message to
// show.
ConsoleCommand Usage(std::string problem) {
  ConsoleCommand command;
  command.action = ConsoleAction::Usage;
  command.problem = std::move(problem);
  return command;
}

std::string ToUtf8(const std::u16string& text) {
  return Utf16ToUtf8(text);
}

// A field of a /LIST line with its control characters and '%' escaped.
std::string Field(const std::u16string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : ToUtf8(text)) {
    const unsigned char b = static_cast<unsigned char>(byte);
    // Control bytes, DEL and '%' become %XX in upper-case hex, so a tab or newline inside a name
    // cannot split a column or a line, and '%' stays unambiguous; "a\tb" becomes "a%09b". Bytes
    // from 0x80 up, the UTF-8 of non-ASCII text, pass through unchanged.
    if (b < 0x20 || b == 0x7F || b == '%') {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

}  // namespace

// Only args[0] selects the command; each switch below checks its own count of further arguments.
ConsoleCommand ParseConsoleCommand(const std::vector<std::u16string>& args) {
  // A switch followed by a blank is no switch ("/INSTALL " starts the
  // window, as it always has), so it is not an unknown option either.
  if (args.empty() || !IsSwitch(args[0]) || args[0].find_first_of(u" \t") != std::u16string::npos) {
    return ConsoleCommand{};
  }
  const std::u16string name = SwitchName(args[0]);
  // These two yield the default command, just as a missing switch does, so they never count as
  // unknown options here.
  if (name == u"install" || name == u"uninstall") return ConsoleCommand{};
  // args is not empty at this point, so the subtraction cannot wrap.
  const size_t extra = args.size() - 1;
  ConsoleCommand command;
  // /?, /help and /h are the same request.
  if (name == u"?" || name == u"help" || name == u"h") {
    if (extra != 0) return Usage("/? takes no arguments");
    command.action = ConsoleAction::Help;
    return command;
  }
  if (name == u"status") {
    if (extra != 0) return Usage("/STATUS takes no arguments");
    command.action = ConsoleAction::Status;
    return command;
  }
  if (name == u"list") {
    if (extra > 1) return Usage("/LIST takes at most a scope");
    command.action = ConsoleAction::List;
    // Without a scope the command keeps its default scopes; with one, only that scope is listed.
    if (extra == 1) {
      if (!ReadScope(args[1], command.scope)) return Usage("the scope is Local or Remote");
      command.bothScopes = false;
    }
    return command;
  }
  if (name == u"delete") {
    if (extra != 2) return Usage("/DELETE takes a scope and an account");
    if (!ReadScope(args[1], command.scope)) return Usage("the scope is Local or Remote");
    const std::u16string& account = args[2];
    const size_t separator = account.find(u'\\');
    // The account needs exactly one backslash followed by at least one unit: "CORP\\alice" gives
    // domain CORP and user alice, while "alice", "CORP\\" and "A\\B\\C" are refused.
    if (separator == std::u16string::npos || separator + 1 == account.size() ||
        account.find(u'\\', separator + 1) != std::u16string::npos) {
      return Usage("the account is written DOMAIN\\USER");
    }
    command.action = ConsoleAction::Delete;
    command.bothScopes = false;
    command.domain = account.substr(0, separator);
    command.user = account.substr(separator + 1);
    return command;
  }
  // The unknown switch is quoted as it was given, in UTF-8.
  return Usage("unknown option " + ToUtf8(args[0]));
}

std::string ConsoleUsage() {
  return "usage: ostrel.exe [command]\n"
         "  (no command)                      opens the window (enrolment is done there)\n"
         "  /LIST [Local|Remote]              lists the entries of the users files, one per line:\n"
         "                                    scope, domain, user, preferred key (tab-separated,\n"
         "                                    UTF-8, '-' for no preferred key, after a header line)\n"
         "  /DELETE Local|Remote DOMAIN\\USER  deletes that account's entries from one users file\n"
         "  /STATUS                           provider registration, key service, version\n"
         "  /INSTALL, /UNINSTALL              installs or removes the logon component\n"
         "  /?                                this text\n"
         "exit codes: 0 success, 1 failed (or a bad command line), 2 nothing found,\n"
         "            5 refused (start it from an elevated prompt)\n";
}

std::string ListHeader() { return "scope\tdomain\tuser\tpreferred_key\n"; }

const char* ScopeName(CredentialKind scope) {
  // Any value other than Local prints as "Remote".
  return scope == CredentialKind::Local ? "Local" : "Remote";
}

std::string ListLine(CredentialKind scope, const std::u16string& domain, const std::u16string& user,
                     const std::u16string& preferredKey) {
  // Local, CORP, alice and no preferred key give "Local\tCORP\talice\t-\n"; since every field is
  // escaped, the tabs and the newline added here are the only ones in the line.
  std::string line = ScopeName(scope);
  line += '\t';
  line += Field(domain);
  line += '\t';
  line += Field(user);
  line += '\t';
  // An empty preferred key prints as '-', so the column is never empty.
  line += preferredKey.empty() ? std::string("-") : Field(preferredKey);
  line += '\n';
  return line;
}

bool SameAccount(const std::u16string& domainA, const std::u16string& userA,
                 const std::u16string& domainB, const std::u16string& userB) {
  // Both parts use ASCII-only folding, so names that differ only in the case of non-ASCII letters
  // count as different accounts.
  return EqualIgnoringCase(domainA, domainB) && EqualIgnoringCase(userA, userB);
}

}  // namespace ostrel
