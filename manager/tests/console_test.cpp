// The manager's command line for scripts, run as a script would run it: the
// real ostrel.exe of this build started with its standard output and error
// captured, against a Local and a Remote users file this test writes with
// the store (real DPAPI under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/users_store.h"

namespace {



const std::wstring kManager = L"" OSTREL_DELIVERABLES_DIR L"/ostrel.exe";
const char16_t kPassword[] = u"correct horse battery staple";

struct RunResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// Reads a pipe to its end.
std::string Drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

// Starts the manager with `arguments` and waits for it (60 s at most).
RunResult RunManager(const std::wstring& arguments) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe " << GetLastError();
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring line = L"\"" + kManager + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(kManager.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW " << GetLastError();
  } else {
    result.out = Drain(outRead);  // both pipes are small: stdout first, then stderr
    result.err = Drain(errRead);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CredentialKind kind : {CredentialKind::Local, CredentialKind::Remote}) {
      const UsersFile file = UsersFileOf(kind);
      ASSERT_FALSE(file.path.empty());
      DeleteFileW(reinterpret_cast<const wchar_t*>(file.path.c_str()));
    }
  }
  void TearDown() override { SetUp(); }

  static void Enrol(CredentialKind kind, const std::u16string& domain, const std::u16string& user) {
    std::vector<uint8_t> record(2347, 0x5A);
    ASSERT_TRUE(AddEntry(kind, domain, user, kPassword, record.data(), record.size()));
  }

  void WriteBothFiles() {
    Enrol(CredentialKind::Local, u"HOST", u"alice");
    Enrol(CredentialKind::Local, u"HOST", u"bob");
    Enrol(CredentialKind::Remote, u"CORP", u"carol");
    Enrol(CredentialKind::Remote, u"CORP", u"dave\ttab");
    ASSERT_TRUE(SetPreferredKey(UsersFileOf(CredentialKind::Local), u"\\\\?\\hid#vid_1050&pid_0407#1"));
  }
};

TEST_F(ConsoleCommands, ListPrintsEveryEntryOfBothFilesAndNoSecret) {
  WriteBothFiles();
  const RunResult run = RunManager(L"/LIST");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::vector<std::string> expected = {
      "scope\tdomain\tuser\tpreferred_key",
      "Local\tHOST\talice\t\\\\?\\hid#vid_1050&pid_0407#1",
      "Local\tHOST\tbob\t\\\\?\\hid#vid_1050&pid_0407#1",
      "Remote\tCORP\tcarol\t-",
      "Remote\tCORP\tdave%09tab\t-",
  };
  EXPECT_EQ(Lines(run.out), expected) << run.out;
  EXPECT_EQ((run.out + run.err).find("horse"), std::string::npos);

  const RunResult remote = RunManager(L"/list remote");
  EXPECT_EQ(remote.exitCode, 0u);
  EXPECT_EQ(Lines(remote.out).size(), 3u) << remote.out;
}

TEST_F(ConsoleCommands, ListOfEmptyFilesFindsNothing) {
  const RunResult run = RunManager(L"/LIST");
  EXPECT_EQ(run.exitCode, 2u) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;  // the header only
}

TEST_F(ConsoleCommands, DeleteRemovesOneAccountAndLeavesTheOthers) {
  WriteBothFiles();
  const RunResult run = RunManager(L"/DELETE Local host\\ALICE");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("deleted\t1\tLocal"), std::string::npos) << run.out;

  const std::vector<EntrySummary> local = ListEntries(CredentialKind::Local);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].user, u"bob");
  EXPECT_EQ(ListEntries(CredentialKind::Remote).size(), 2u);
  UserEntry bob;
  ASSERT_TRUE(ReadEntry(CredentialKind::Local, 0, bob));
  EXPECT_FALSE(bob.passwordBlob.empty());

  const struct {
    const wchar_t* arguments;
    DWORD exitCode;
  } nothing[] = {
      {L"/DELETE Local HOST\\alice", 2},     // already gone
      {L"/DELETE Remote HOST\\bob", 2},      // in the other file
      {L"/DELETE Remote CORP\\nobody", 2},
  };
  for (const auto& c : nothing) {
    const RunResult again = RunManager(c.arguments);
    EXPECT_EQ(again.exitCode, c.exitCode) << again.err;
    EXPECT_NE(again.err.find("no entry"), std::string::npos) << again.err;
  }
  EXPECT_EQ(ListEntries(CredentialKind::Local).size(), 1u);
  EXPECT_EQ(ListEntries(CredentialKind::Remote).size(), 2u);
}

// Reads or writes a whole file by its UTF-16 path.
std::string FileBytes(const std::u16string& path) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes = Drain(file);
  CloseHandle(file);
  return bytes;
}

bool WriteBytes(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// A damaged users file is a failure a script can tell from "nothing found".
TEST_F(ConsoleCommands, DamagedFilesFailAndMissingOrEmptyOnesFindNothing) {
  const std::u16string local = UsersFileOf(CredentialKind::Local).path;
  for (const char16_t* user : {u"alice", u"bob", u"carol"}) Enrol(CredentialKind::Local, u"CORP", user);
  const std::string whole = FileBytes(local);
  const size_t carol = whole.rfind("<u ", whole.find("carol"));  // where carol's entry begins
  ASSERT_NE(carol, std::string::npos);
  struct Case {
    const char* name;
    bool exists;
    std::string bytes;
    DWORD exitCode;
    size_t listed;  // entry lines
  };
  const Case cases[] = {
      {"not XML", true, "not XML at all", 1, 0},
      {"partly loading", true, whole.substr(0, carol), 1, 2},
      {"missing", false, "", 2, 0},
      {"empty", true, "", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(reinterpret_cast<const wchar_t*>(local.c_str()));
    if (c.exists) {
      ASSERT_TRUE(WriteBytes(local, c.bytes));
    }
    const RunResult list = RunManager(L"/LIST Local");
    EXPECT_EQ(list.exitCode, c.exitCode) << list.err;
    EXPECT_EQ(Lines(list.out).size(), 1 + c.listed) << list.out;
    const RunResult removal = RunManager(L"/DELETE Local CORP\\bob");
    EXPECT_EQ(removal.exitCode, c.exitCode) << removal.err;
    for (const RunResult* run : {&list, &removal}) {
      EXPECT_EQ(run->err.find("does not load whole") != std::string::npos, c.exitCode == 1) << run->err;
    }
    EXPECT_EQ(GetFileAttributesW(reinterpret_cast<const wchar_t*>(local.c_str())) != INVALID_FILE_ATTRIBUTES,
              c.exists);
    if (c.exists) {
      EXPECT_EQ(FileBytes(local), c.bytes);
    }
  }
}

TEST_F(ConsoleCommands, BadCommandLinesPrintTheUsageAndFail) {
  for (const wchar_t* arguments : {L"/frobnicate", L"/DELETE Local", L"/LIST Elsewhere", L"/STATUS now"}) {
    const RunResult run = RunManager(arguments);
    EXPECT_EQ(run.exitCode, 1u) << arguments;
    EXPECT_NE(run.err.find("usage: ostrel.exe"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  const RunResult help = RunManager(L"/?");
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.out.find("usage: ostrel.exe"), std::string::npos);
}

TEST_F(ConsoleCommands, StatusReportsProviderServiceAndVersion) {
  const RunResult run = RunManager(L"/STATUS");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0].rfind("provider\t", 0), 0u);
  EXPECT_EQ(lines[1].rfind("key_service\t", 0), 0u);
  EXPECT_EQ(lines[2], "version\t" OSTREL_PRODUCT_VERSION);
}

}  // namespace
