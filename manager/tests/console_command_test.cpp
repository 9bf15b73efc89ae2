// The command line for scripts: which arguments make which command, and
// the listing's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/console_command.h"

namespace ostrel {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ConsoleCommand, ArgumentsSelectTheCommand) {
  const struct {
    std::vector<std::u16string> args;
    ConsoleAction action;
  } cases[] = {
      {{}, ConsoleAction::None},
      {{u"notes.txt"}, ConsoleAction::None},            // not a switch: the window
      {{u"/INSTALL", u"x"}, ConsoleAction::None},       // the install modes' own rule
      {{u"/uninstall"}, ConsoleAction::None},
      {{u"/INSTALL "}, ConsoleAction::None},            // a switch and a blank is no switch
      {{u"/LIST "}, ConsoleAction::None},
      {{u"/LIST"}, ConsoleAction::List},
      {{u"-list"}, ConsoleAction::List},
      {{u"/List", u"remote"}, ConsoleAction::List},
      {{u"/STATUS"}, ConsoleAction::Status},
      {{u"/?"}, ConsoleAction::Help},
      {{u"/help"}, ConsoleAction::Help},
      {{u"/DELETE", u"Local", u"HOST\\alice"}, ConsoleAction::Delete},
      {{u"/DELETE", u"Local", u"\\alice"}, ConsoleAction::Delete},       // an entry without a domain
      {{u"/frobnicate"}, ConsoleAction::Usage},
      {{u"/"}, ConsoleAction::Usage},
      {{u"/LIST", u"Elsewhere"}, ConsoleAction::Usage},
      {{u"/LIST", u"Local", u"Remote"}, ConsoleAction::Usage},
      {{u"/STATUS", u"now"}, ConsoleAction::Usage},
      {{u"/?", u"x"}, ConsoleAction::Usage},
      {{u"/DELETE", u"Local"}, ConsoleAction::Usage},
      {{u"/DELETE", u"Local", u"alice"}, ConsoleAction::Usage},         // no domain
      {{u"/DELETE", u"Local", u"HOST\\"}, ConsoleAction::Usage},        // no user
      {{u"/DELETE", u"Local", u"A\\B\\C"}, ConsoleAction::Usage},       // two separators
      {{u"/DELETE", u"Both", u"HOST\\alice"}, ConsoleAction::Usage},
      {{u"/DELETE", u"Local", u"HOST\\alice", u"more"}, ConsoleAction::Usage},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += Narrow(arg) + " ";
    const ConsoleCommand command = ParseConsoleCommand(c.args);
    EXPECT_EQ(command.action, c.action) << line;
    if (command.action == ConsoleAction::Usage) {
      EXPECT_FALSE(command.problem.empty()) << line;
    }
  }
}

TEST(ConsoleCommand, ScopeAndAccountAreRead) {
  const ConsoleCommand list = ParseConsoleCommand({u"/list", u"REMOTE"});
  EXPECT_FALSE(list.bothScopes);
  EXPECT_EQ(list.scope, CredentialKind::Remote);
  EXPECT_TRUE(ParseConsoleCommand({u"/list"}).bothScopes);

  const ConsoleCommand del = ParseConsoleCommand({u"/delete", u"local", u"WORKGROUP\\Bob Smith"});
  EXPECT_EQ(del.scope, CredentialKind::Local);
  EXPECT_EQ(del.domain, u"WORKGROUP");
  EXPECT_EQ(del.user, u"Bob Smith");
}

TEST(ConsoleCommand, UnknownOptionIsNamedInTheProblem) {
  const ConsoleCommand command = ParseConsoleCommand({u"/frobnicate"});
  EXPECT_NE(command.problem.find("/frobnicate"), std::string::npos);
  EXPECT_NE(ConsoleUsage().find("/LIST"), std::string::npos);
}

TEST(ConsoleCommand, ListLinesAreTabSeparatedWithControlCharactersEscaped) {
  EXPECT_EQ(ListHeader(), "scope\tdomain\tuser\tpreferred_key\n");
  EXPECT_EQ(ListLine(CredentialKind::Local, u"HOST", u"alice", u""), "Local\tHOST\talice\t-\n");
  EXPECT_EQ(ListLine(CredentialKind::Remote, u"D", u"b\tob\n", u"\\\\?\\hid#1"),
            "Remote\tD\tb%09ob%0A\t\\\\?\\hid#1\n");
  EXPECT_EQ(ListLine(CredentialKind::Local, u"50%", u"\u00e9", u"-"),
            "Local\t50%25\t\xc3\xa9\t-\n");
  EXPECT_EQ(ListLine(CredentialKind::Local, u"\x7f", u"a\x1f", u"-"), "Local\t%7F\ta%1F\t-\n");
}

TEST(ConsoleCommand, AccountsCompareWithoutCase) {
  EXPECT_TRUE(SameAccount(u"HOST", u"Alice", u"host", u"aLICE"));
  EXPECT_FALSE(SameAccount(u"HOST", u"alice", u"HOST2", u"alice"));
  EXPECT_FALSE(SameAccount(u"HOST", u"alice", u"HOST", u"alic"));
}

}  // namespace
}  // namespace ostrel
