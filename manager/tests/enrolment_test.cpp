// The enrolment flow over scripted prompts, key and store: where it stops,
// what it stores, and that the password never outlives it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "manager/application_parameter.h"
#include "manager/enrolment.h"

namespace ostrel {
namespace {

struct ScriptedPrompts : EnrolmentPrompts {
  bool chooseOk = true;
  CredentialKind kind = CredentialKind::Remote;
  std::deque<bool> noKeyAnswers;  // answers to "insert your key" (no device)
  int noKeyReports = 0;
  bool lastNoKeyHadDevices = false;
  bool accountOk = true;
  AccountCredentials typed{u"MYPC", u"alice", u"pw"};
  bool touchOk = true;
  std::function<void()> onTouchPrompt;

  bool ChooseKind(CredentialKind* k) override {
    *k = kind;
    return chooseOk;
  }
  bool ReportNoKey(bool devicesAttached) override {
    ++noKeyReports;
    lastNoKeyHadDevices = devicesAttached;
    if (noKeyAnswers.empty()) return false;
    bool answer = noKeyAnswers.front();
    noKeyAnswers.pop_front();
    return answer;
  }
  bool AskAccount(CredentialKind, AccountCredentials& account) override {
    if (!accountOk) return false;
    account = typed;
    return true;
  }
  bool ConfirmTouch() override {
    if (onTouchPrompt) onTouchPrompt();
    return touchOk;
  }
};

struct ScriptedKey : EnrolmentKey {
  std::deque<std::u16string> paths{u"key-path"};
  bool devices = true;
  bool openOk = true;
  uint16_t firstAnswer = 0x6985;  // what the key answers to the probe
  bool registerOk = true;
  std::vector<uint16_t> registers;
  std::u16string openedPath;
  std::array<uint8_t, 32> openedParameter{};
  int closes = 0;

  std::u16string FindKeyPath(CredentialKind) override {
    if (paths.empty()) return std::u16string();
    std::u16string path = paths.front();
    paths.pop_front();
    return path;
  }
  bool AnyDeviceAttached() override { return devices; }
  bool OpenChannel(const std::u16string& path, const std::array<uint8_t, 32>& parameter) override {
    openedPath = path;
    openedParameter = parameter;
    return openOk;
  }
  bool Register(uint16_t status) override {
    registers.push_back(status);
    if (status == 0x6985) return firstAnswer == 0x6985;
    return registerOk;
  }
  std::array<uint8_t, kRegistrationRecordSize> Record() override {
    std::array<uint8_t, kRegistrationRecordSize> record{};
    record[0] = 0xAB;
    return record;
  }
  void Close() override { ++closes; }
};

struct RecordingStore : EnrolmentStore {
  bool ok = true;
  int adds = 0;
  CredentialKind kind = CredentialKind::Local;
  AccountCredentials account;
  uint8_t firstRecordByte = 0;
  bool AddEntry(CredentialKind k, const AccountCredentials& a,
                const std::array<uint8_t, kRegistrationRecordSize>& record) override {
    ++adds;
    kind = k;
    account = a;
    firstRecordByte = record[0];
    return ok;
  }
};

struct Flow {
  ScriptedPrompts prompts;
  ScriptedKey key;
  RecordingStore store;
  AccountCredentials account;
  EnrolmentOutcome Run() { return RunEnrolment(prompts, key, store, account); }
};

TEST(Enrolment, StoresTheAccountWithTheVerifiedRecord) {
  Flow flow;
  bool passwordPresentAtTouch = false;
  flow.prompts.onTouchPrompt = [&] { passwordPresentAtTouch = flow.account.password == u"pw"; };
  const EnrolmentOutcome outcome = flow.Run();
  EXPECT_EQ(outcome.end, EnrolmentStep::Stored);
  EXPECT_EQ(flow.store.adds, 1);
  EXPECT_EQ(flow.store.kind, CredentialKind::Remote);
  EXPECT_EQ(flow.store.account.user, u"alice");
  EXPECT_EQ(flow.store.account.password, u"pw");
  EXPECT_EQ(flow.store.firstRecordByte, 0xAB);
  EXPECT_EQ(flow.key.openedPath, u"key-path");
  EXPECT_EQ(flow.key.openedParameter, ApplicationParameter(u"MYPC", u"alice"));
  EXPECT_EQ(flow.key.registers, (std::vector<uint16_t>{0x6985, 0x9000}));
  EXPECT_GE(flow.key.closes, 1);
  EXPECT_TRUE(passwordPresentAtTouch);
  EXPECT_TRUE(flow.account.password.empty());  // wiped once stored
  EXPECT_EQ(flow.account.user, u"alice");
}

TEST(Enrolment, EveryStopWritesNothingAndWipesThePassword) {
  const struct {
    const char* name;
    void (*arrange)(Flow&);
    EnrolmentStep stoppedAt;
  } cases[] = {
      {"type dialog cancelled", [](Flow& f) { f.prompts.chooseOk = false; }, EnrolmentStep::ChooseKind},
      {"devices but no key",
       [](Flow& f) { f.key.paths.clear(); },
       EnrolmentStep::FindKey},
      {"no device, cancel",
       [](Flow& f) {
         f.key.paths.clear();
         f.key.devices = false;
       },
       EnrolmentStep::FindKey},
      {"account cancelled", [](Flow& f) { f.prompts.accountOk = false; }, EnrolmentStep::AskAccount},
      {"key does not open", [](Flow& f) { f.key.openOk = false; }, EnrolmentStep::OpenKey},
      {"key registers without a touch", [](Flow& f) { f.key.firstAnswer = 0x9000; },
       EnrolmentStep::ProbeKey},
      {"touch prompt cancelled", [](Flow& f) { f.prompts.touchOk = false; }, EnrolmentStep::AwaitTouch},
      {"registration does not verify", [](Flow& f) { f.key.registerOk = false; },
       EnrolmentStep::RegisterKey},
  };
  for (const auto& c : cases) {
    Flow flow;
    flow.account.password = u"left over";
    c.arrange(flow);
    const EnrolmentOutcome outcome = flow.Run();
    EXPECT_EQ(outcome.end, EnrolmentStep::Stopped) << c.name;
    EXPECT_EQ(outcome.stoppedAt, c.stoppedAt) << c.name;
    EXPECT_FALSE(outcome.storeReached()) << c.name;
    EXPECT_EQ(flow.store.adds, 0) << c.name;
    EXPECT_TRUE(flow.account.password.empty()) << c.name;
  }
}

TEST(Enrolment, NoDeviceAsksAgainUntilAKeyAppears) {
  Flow flow;
  flow.key.paths = {u"", u"", u"late-key"};
  flow.key.devices = false;
  flow.prompts.noKeyAnswers = {true, true};
  EXPECT_EQ(flow.Run().end, EnrolmentStep::Stored);
  EXPECT_EQ(flow.prompts.noKeyReports, 2);
  EXPECT_FALSE(flow.prompts.lastNoKeyHadDevices);
  EXPECT_EQ(flow.key.openedPath, u"late-key");
}

TEST(Enrolment, DevicesWithoutAKeyAreReportedOnce) {
  Flow flow;
  flow.key.paths.clear();
  flow.prompts.noKeyAnswers = {true};  // the answer does not matter
  EXPECT_EQ(flow.Run().end, EnrolmentStep::Stopped);
  EXPECT_EQ(flow.prompts.noKeyReports, 1);
  EXPECT_TRUE(flow.prompts.lastNoKeyHadDevices);
}

TEST(Enrolment, ARefusedEntryStillEndsAtTheStore) {
  Flow flow;
  flow.store.ok = false;
  const EnrolmentOutcome outcome = flow.Run();
  EXPECT_EQ(outcome.end, EnrolmentStep::NotStored);
  EXPECT_TRUE(outcome.storeReached());
  EXPECT_TRUE(flow.account.password.empty());
}

}  // namespace
}  // namespace ostrel
