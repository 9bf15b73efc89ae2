// /LIST and /DELETE against users files in a scratch folder: whole, damaged,
// partly loading, missing and empty files, their exit codes and messages,
// and that a damaged file is left byte for byte.
#include "manager/users_file_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/scratch_files.h"
#include "store/users_file_path.h"

namespace ostrel {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

struct Captured : ConsoleStreams {
  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  std::string out, err;
};

ConsoleCommand ListOf(CredentialKind scope) {
  ConsoleCommand command;
  command.action = ConsoleAction::List;
  command.bothScopes = false;
  command.scope = scope;
  return command;
}

ConsoleCommand DeleteOf(CredentialKind scope, const std::u16string& domain, const std::u16string& user) {
  ConsoleCommand command;
  command.action = ConsoleAction::Delete;
  command.bothScopes = false;
  command.scope = scope;
  command.domain = domain;
  command.user = user;
  return command;
}

class UsersFileCommands : public ::testing::Test {
 protected:
  UsersFile FileOf(CredentialKind kind) const {
    return UsersFile{(kind == CredentialKind::Local ? local_ : remote_).path() + kUsersFileName, kind};
  }
  UsersFileFinder Finder() const {
    return [this](CredentialKind kind) { return FileOf(kind); };
  }
  void Enrol(CredentialKind kind, const std::u16string& user) {
    const std::vector<uint8_t> record(2347, 0x5A);
    ASSERT_TRUE(AddEntry(FileOf(kind), u"CORP", user, u"pw", record.data(), record.size()));
  }
  // The Local file's bytes: alice, bob and carol, cut where carol's entry
  // begins.
  std::string PartlyLoading() {
    for (const char16_t* user : {u"alice", u"bob", u"carol"}) Enrol(CredentialKind::Local, user);
    const std::string whole = ReadFileBytes(FileOf(CredentialKind::Local).path);
    const size_t carol = whole.rfind("<u ", whole.find("carol"));
    EXPECT_NE(carol, std::string::npos);
    return whole.substr(0, carol);
  }

  testsupport::ScratchFolder local_, remote_;
};

TEST_F(UsersFileCommands, DamagedFilesFailAndMissingOrEmptyOnesHaveNothing) {
  struct Case {
    const char* name;
    bool exists;
    std::string bytes;  // "partly" : the partly loading file
    int exitCode;
    std::vector<std::string> listed;  // users listed
  };
  const std::vector<Case> cases = {
      {"not XML", true, "this is not XML \x01\x02", kExitFailed, {}},
      {"partly loading", true, "partly", kExitFailed, {"alice", "bob"}},
      {"missing", false, "", kExitNothingFound, {}},
      {"empty", true, "", kExitNothingFound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UsersFile file = FileOf(CredentialKind::Local);
    std::remove(testsupport::ToUtf8(file.path).c_str());
    const std::string bytes = c.bytes == "partly" ? PartlyLoading() : c.bytes;
    if (c.exists) {
      ASSERT_TRUE(WriteFileBytes(file.path, bytes));
    }
    Enrol(CredentialKind::Remote, u"remote-only");

    Captured list;
    EXPECT_EQ(ListUsersFiles(ListOf(CredentialKind::Local), Finder(), list), c.exitCode);
    std::string expected = ListHeader();
    for (const std::string& user : c.listed)
      expected += "Local\tCORP\t" + user + "\t-\n";
    EXPECT_EQ(list.out, expected);

    Captured both;
    ConsoleCommand all;
    all.action = ConsoleAction::List;
    EXPECT_EQ(ListUsersFiles(all, Finder(), both), c.exitCode == kExitFailed ? kExitFailed : kExitSuccess);
    EXPECT_NE(both.out.find("Remote\tCORP\tremote-only"), std::string::npos) << both.out;

    Captured removal;
    EXPECT_EQ(DeleteAccountEntries(DeleteOf(CredentialKind::Local, u"corp", u"BOB"), Finder(), removal),
              c.exitCode);
    EXPECT_TRUE(removal.out.empty()) << removal.out;

    for (const Captured* run : {&list, &both, &removal}) {
      if (c.exitCode == kExitFailed) {
        // One line naming the file and why.
        EXPECT_NE(run->err.find("Local users file " + testsupport::ToUtf8(file.path) + " does not load whole"),
                  std::string::npos) << run->err;
        EXPECT_EQ(run->err.find('\n'), run->err.size() - 1) << run->err;
      } else {
        EXPECT_EQ(run->err.find("does not load whole"), std::string::npos) << run->err;
      }
    }
    EXPECT_EQ(testsupport::FileExists(file.path), c.exists);
    if (c.exists) {
      EXPECT_EQ(ReadFileBytes(file.path), bytes);
    }
    std::remove(testsupport::ToUtf8(FileOf(CredentialKind::Remote).path).c_str());
  }
}

TEST_F(UsersFileCommands, WholeFilesListAndDelete) {
  for (const char16_t* user : {u"alice", u"bob", u"Bob"}) Enrol(CredentialKind::Local, user);
  Captured list;
  EXPECT_EQ(ListUsersFiles(ListOf(CredentialKind::Local), Finder(), list), kExitSuccess);
  EXPECT_EQ(list.out, ListHeader() + "Local\tCORP\talice\t-\nLocal\tCORP\tbob\t-\nLocal\tCORP\tBob\t-\n");
  EXPECT_TRUE(list.err.empty());

  Captured removal;
  EXPECT_EQ(DeleteAccountEntries(DeleteOf(CredentialKind::Local, u"corp", u"BOB"), Finder(), removal),
            kExitSuccess);
  EXPECT_EQ(removal.out, "deleted\t2\tLocal\tcorp\\BOB\n");
  const std::vector<EntrySummary> left = ListEntries(FileOf(CredentialKind::Local));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].user, u"alice");

  Captured again;
  EXPECT_EQ(DeleteAccountEntries(DeleteOf(CredentialKind::Local, u"CORP", u"bob"), Finder(), again),
            kExitNothingFound);
  EXPECT_NE(again.err.find("no entry for CORP\\bob"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace ostrel
