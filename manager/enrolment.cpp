#include "manager/enrolment.h"

#include "common/diagnostics.h"
#include "key/u2f_device.h"
#include "manager/application_parameter.h"

namespace ostrel {

namespace {

// Wipes the password when the enrolment ends, however it ends.
class PasswordWipe {
 public:
  explicit PasswordWipe(AccountCredentials& account) : account_(account) {}
  ~PasswordWipe() { account_.WipePassword(); }
  PasswordWipe(const PasswordWipe&) = delete;
  PasswordWipe& operator=(const PasswordWipe&) = delete;

 private:
  AccountCredentials& account_;
};

// Closes the key when the enrolment ends.
class KeyClose {
 public:
  explicit KeyClose(EnrolmentKey& key) : key_(key) {}
  ~KeyClose() { key_.Close(); }
  KeyClose(const KeyClose&) = delete;
  KeyClose& operator=(const KeyClose&) = delete;

 private:
  EnrolmentKey& key_;
};

}  // namespace

EnrolmentOutcome RunEnrolment(EnrolmentPrompts& prompts, EnrolmentKey& key, EnrolmentStore& store,
                              AccountCredentials& account) {
  PasswordWipe wipe(account);
  KeyClose close(key);
  EnrolmentOutcome outcome;
  CredentialKind kind = CredentialKind::Local;
  std::u16string path;
  EnrolmentStep step = EnrolmentStep::ChooseKind;
  auto stop = [&outcome, &step](const char* why) {
    OSTREL_REPORT_EVENT(why);
    outcome.stoppedAt = step;
    step = EnrolmentStep::Stopped;
  };

  while (step != EnrolmentStep::Stopped && step != EnrolmentStep::Stored &&
         step != EnrolmentStep::NotStored) {
    switch (step) {
      case EnrolmentStep::ChooseKind:
        if (!prompts.ChooseKind(&kind)) { stop("credentials type not chosen"); break; }
        step = EnrolmentStep::FindKey;
        break;
      case EnrolmentStep::FindKey:
        path = key.FindKeyPath(kind);
        if (!path.empty()) { step = EnrolmentStep::AskAccount; break; }
        if (key.AnyDeviceAttached()) {
          prompts.ReportNoKey(true);
          stop("no security key among the attached devices");
        } else if (!prompts.ReportNoKey(false)) {
          stop("no device attached");
        }
        break;
      case EnrolmentStep::AskAccount:
        if (!prompts.AskAccount(kind, account)) { stop("account not given"); break; }
        step = EnrolmentStep::OpenKey;
        break;
      case EnrolmentStep::OpenKey:
        if (!key.OpenChannel(path, ApplicationParameter(account.domain, account.user))) {
          stop("key could not be opened");
          break;
        }
        step = EnrolmentStep::ProbeKey;
        break;
      case EnrolmentStep::ProbeKey:
        // The key must wait for a touch; one that registers at once is not
        // trusted to have asked for presence.
        if (!key.Register(kSwConditionsNotSatisfied)) { stop("key did not wait for a touch"); break; }
        step = EnrolmentStep::AwaitTouch;
        break;
      case EnrolmentStep::AwaitTouch:
        if (!prompts.ConfirmTouch()) { stop("touch prompt cancelled"); break; }
        step = EnrolmentStep::RegisterKey;
        break;
      case EnrolmentStep::RegisterKey:
        if (!key.Register(kSwNoError)) { stop("registration failed or did not verify"); break; }
        step = EnrolmentStep::StoreEntry;
        break;
      case EnrolmentStep::StoreEntry: {
        const auto record = key.Record();
        key.Close();
        step = store.AddEntry(kind, account, record) ? EnrolmentStep::Stored : EnrolmentStep::NotStored;
        if (step == EnrolmentStep::NotStored) OSTREL_REPORT_EVENT("entry not stored");
        outcome.stoppedAt = EnrolmentStep::StoreEntry;
        break;
      }
      default:
        stop("unexpected step");
        break;
    }
  }
  outcome.end = step;
  return outcome;
}

}  // namespace ostrel
