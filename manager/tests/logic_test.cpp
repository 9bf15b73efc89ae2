// The manager's portable rules: command line, layout, list items, account
// names, application parameter, command dispatch and ribbon events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "manager/account_credentials.h"
#include "manager/application_parameter.h"
#include "manager/command_dispatch.h"
#include "manager/ribbon/command_ids.h"
#include "manager/command_line.h"
#include "manager/credential_test_text.h"
#include "manager/list_items.h"
#include "manager/window_layout.h"

namespace ostrel {
namespace {

TEST(CommandLine, OnlyTheWholeSwitchInAnyCaseSelectsAMode) {
  const struct {
    const char* line;
    CommandLineMode mode;
  } cases[] = {
      {"/INSTALL", CommandLineMode::Install},      {"/install", CommandLineMode::Install},
      {"/Install", CommandLineMode::Install},      {"/UNINSTALL", CommandLineMode::Uninstall},
      {"/uninstall", CommandLineMode::Uninstall},  {"/INSTALL ", CommandLineMode::Window},
      {"/INSTALL x", CommandLineMode::Window},     {"/INSTAL", CommandLineMode::Window},
      {"INSTALL", CommandLineMode::Window},        {"", CommandLineMode::Window},
      {nullptr, CommandLineMode::Window},          {"/UNINSTALLX", CommandLineMode::Window},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCommandLine(c.line), c.mode) << (c.line ? c.line : "(null)");
}

TEST(WindowLayout, SplitsSeventyThirtyWithSeparateTruncation) {
  ListLayout wide = ComputeListLayout(1000, 600, 120);
  EXPECT_EQ(wide.users.x, 0);
  EXPECT_EQ(wide.users.y, 120);
  EXPECT_EQ(wide.users.width, 700);
  EXPECT_EQ(wide.users.height, 480);
  EXPECT_EQ(wide.keys.x, 700);
  EXPECT_EQ(wide.keys.width, 300);
  EXPECT_EQ(wide.keys.y, 120);

  // 333 * 0.7 = 233.1: widths 233 and 99 leave the last pixel column bare.
  ListLayout narrow = ComputeListLayout(333, 200, 150);
  EXPECT_EQ(narrow.users.width, 233);
  EXPECT_EQ(narrow.keys.x, 233);
  EXPECT_EQ(narrow.keys.width, 99);
  EXPECT_EQ(narrow.keys.height, 50);
}

TEST(ListItems, ParametersLeadBackToTheirEntries) {
  EXPECT_EQ(UsersItemParameter(CredentialKind::Local, 0), 0);
  EXPECT_EQ(UsersItemParameter(CredentialKind::Remote, 1), 1000001);
  EntryRef entry;
  ASSERT_TRUE(EntryFromParameter(999999, &entry));
  EXPECT_EQ(entry.kind, CredentialKind::Local);
  EXPECT_EQ(entry.position, 999999u);
  // The boundary itself is the first Remote entry.
  ASSERT_TRUE(EntryFromParameter(1000000, &entry));
  EXPECT_EQ(entry.kind, CredentialKind::Remote);
  EXPECT_EQ(entry.position, 0u);
  EXPECT_EQ(UsersItemParameter(CredentialKind::Remote, 0), 1000000);
  ASSERT_TRUE(EntryFromParameter(1000001, &entry));
  EXPECT_EQ(entry.kind, CredentialKind::Remote);
  EXPECT_EQ(entry.position, 1u);
  EXPECT_FALSE(EntryFromParameter(-1, &entry));
  EXPECT_EQ(UsersGroupId(CredentialKind::Local), 0);
  EXPECT_EQ(UsersGroupId(CredentialKind::Remote), 1);
}

TEST(ListItems, SelectedMarkNeedsTwoDevicesAndAnExactName) {
  EXPECT_EQ(KeyItemText(0, u"\\\\?\\hid#a", u"\\\\?\\hid#a", 1), u"1");
  EXPECT_EQ(KeyItemText(1, u"\\\\?\\hid#a", u"\\\\?\\hid#a", 2), u"2 (Selected)");
  EXPECT_EQ(KeyItemText(0, u"\\\\?\\hid#a", u"\\\\?\\HID#A", 2), u"1");
  EXPECT_EQ(KeyItemText(0, u"\\\\?\\hid#a", u"", 2), u"1");
  EXPECT_EQ(DecimalText(4176), u"4176");
  EXPECT_EQ(DecimalText(0), u"0");
}

TEST(AccountNames, SplitAtTheFirstBackslashOnly) {
  const struct {
    std::u16string domain, user, wantDomain, wantUser;
  } cases[] = {
      {u"", u"CORP\\bob", u"CORP", u"bob"},
      {u"OLD", u"CORP\\bob\\x", u"CORP", u"bob\\x"},
      {u"CORP", u"bob@corp.example", u"CORP", u"bob@corp.example"},
      {u"PC", u"alice", u"PC", u"alice"},
      {u"PC", u"\\alice", u"", u"alice"},
  };
  for (auto c : cases) {
    SplitQualifiedUserName(c.domain, c.user);
    EXPECT_EQ(c.domain, c.wantDomain);
    EXPECT_EQ(c.user, c.wantUser);
  }
}

TEST(AccountNames, WipePasswordEmptiesIt) {
  AccountCredentials account{u"D", u"u", u"secret"};
  account.WipePassword();
  EXPECT_TRUE(account.password.empty());
  EXPECT_EQ(account.user, u"u");

  // A password long enough to live in its own block: the block it held has
  // none of its units left (emptying keeps the block).
  const std::u16string longPassword = u"a rather long pass phrase, well beyond any inline buffer";
  account.password = longPassword;
  const char16_t* held = account.password.data();
  account.WipePassword();
  ASSERT_EQ(account.password.data(), held);
  for (size_t i = 0; i < longPassword.size(); ++i) EXPECT_EQ(held[i], u'\0') << i;
}

TEST(ApplicationParameter, IsSha1OfDomainAndUserThenTwelveZeros) {
  const auto parameter = ApplicationParameter(u"MYPC", u"alice");
  Sha1 sha;
  sha.Reset();
  const std::string text = "MYPCalice";
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()), 9);
  sha.Final();
  EXPECT_TRUE(std::equal(sha.digest, sha.digest + 20, parameter.begin()));
  for (size_t i = 20; i < 32; ++i) EXPECT_EQ(parameter[i], 0) << i;
  // Non-ASCII names hash their UTF-8 bytes.
  const auto accented = ApplicationParameter(u"", u"J\u00f6rg");
  sha.Reset();
  const std::string utf8 = "J\xc3\xb6rg";
  sha.Update(reinterpret_cast<const uint8_t*>(utf8.data()), 5);
  sha.Final();
  EXPECT_TRUE(std::equal(sha.digest, sha.digest + 20, accented.begin()));
}

TEST(CredentialTestText, NeverShowsThePassword) {
  EXPECT_EQ(CredentialTestText(u"CORP", u"bob"), u"Domain:\tCORP\r\nUser:\tbob\r\nPass:\tXXXXXX\r\n");
}

// Records which action ran.
class RecordingActions : public ManagerActions {
 public:
  void AddCredentials() override { ran.push_back("add"); }
  void ReadUsers() override { ran.push_back("read"); }
  void InstallProvider() override { ran.push_back("install"); }
  void UninstallProvider() override { ran.push_back("uninstall"); }
  void TestInUI() override { ran.push_back("testui"); }
  void TestInLogin() override { ran.push_back("testlogin"); }
  void VisitWebsite() override { ran.push_back("web"); }
  void About() override { ran.push_back("about"); }
  std::vector<std::string> ran;
};

TEST(CommandDispatch, EachIdentifierReachesItsAction) {
  const struct {
    unsigned id;
    const char* action;
  } cases[] = {
      {11501, "add"},     {11502, "read"},      {11401, "install"}, {11402, "uninstall"},
      {11404, "testui"},  {11403, "testlogin"}, {11704, "web"},     {11703, "web"},
      {11702, "about"},
  };
  for (const auto& c : cases) {
    RecordingActions actions;
    EXPECT_TRUE(DispatchCommand(c.id, actions));
    ASSERT_EQ(actions.ran.size(), 1u) << c.id;
    EXPECT_EQ(actions.ran[0], c.action) << c.id;
  }
  // Accelerator-only identifiers and internal commands do nothing.
  for (unsigned id : {11701u, 11302u, 11601u, 11602u, 61000u, 61001u, 59001u, 0u}) {
    RecordingActions actions;
    EXPECT_FALSE(DispatchCommand(id, actions)) << id;
    EXPECT_TRUE(actions.ran.empty()) << id;
  }
}

TEST(CommandDispatch, EveryButtonOfTheSurfaceHasAnAction) {
  for (const CommandInfo& command : kCommands) {
    RecordingActions actions;
    EXPECT_TRUE(DispatchCommand(command.id, actions)) << command.id;
  }
}

TEST(RibbonEvents, OnlySizeWithViewAndPlainExecutesCount) {
  RibbonEventFields size;
  size.viewType = 1;
  size.viewVerb = 2;
  EXPECT_EQ(ClassifyRibbonEvent(size), RibbonEventMeaning::Ignored);  // no ribbon view
  size.hasRibbonView = true;
  EXPECT_EQ(ClassifyRibbonEvent(size), RibbonEventMeaning::Resize);
  RibbonEventFields create = size;
  create.viewVerb = 0;
  EXPECT_EQ(ClassifyRibbonEvent(create), RibbonEventMeaning::Ignored);

  RibbonEventFields execute;
  execute.id = 11702;
  execute.commandType = 2;
  EXPECT_EQ(ClassifyRibbonEvent(execute), RibbonEventMeaning::Command);
  RibbonEventFields withKey = execute;
  withKey.hasKey = true;
  EXPECT_EQ(ClassifyRibbonEvent(withKey), RibbonEventMeaning::Ignored);
  RibbonEventFields preview = execute;
  preview.executionVerb = 1;
  EXPECT_EQ(ClassifyRibbonEvent(preview), RibbonEventMeaning::Ignored);
  RibbonEventFields group = execute;
  group.commandType = 1;
  EXPECT_EQ(ClassifyRibbonEvent(group), RibbonEventMeaning::Ignored);
  RibbonEventFields update = execute;
  update.isUpdateProperty = true;
  EXPECT_EQ(ClassifyRibbonEvent(update), RibbonEventMeaning::Ignored);
}

}  // namespace
}  // namespace ostrel
