// Enrolment of a security key for a Windows account, as a small state
// machine: choose the kind, find a key, ask for the account, register the
// key (probe, touch, register), store the entry. The person, the key and the
// users files are interfaces, so the flow runs the same in the window and in
// tests. Nothing is written before the last step, and the account password
// is wiped however the enrolment ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "key/registration_record.h"
#include "manager/account_credentials.h"
#include "store/credential_kind.h"

namespace ostrel {

// What the person is asked.
class EnrolmentPrompts {
 public:
  virtual ~EnrolmentPrompts() = default;
  // The credentials-type choice. False when cancelled or the dialog failed.
  virtual bool ChooseKind(CredentialKind* kind) = 0;
  // No key found. With devices attached the person is told to select one and
  // the enrolment ends (the result is ignored); without any device the person
  // is asked to insert one: true to look again, false to stop.
  virtual bool ReportNoKey(bool devicesAttached) = 0;
  // The account (typed, or from the credentials prompt checked against
  // Windows). False when cancelled.
  virtual bool AskAccount(CredentialKind kind, AccountCredentials& account) = 0;
  // "Press the button ..." True for OK.
  virtual bool ConfirmTouch() = 0;
};

// The security key side.
class EnrolmentKey {
 public:
  virtual ~EnrolmentKey() = default;
  // The key to use for the file of `kind`; empty when none.
  virtual std::u16string FindKeyPath(CredentialKind kind) = 0;
  // Whether any HID device is attached.
  virtual bool AnyDeviceAttached() = 0;
  virtual bool OpenChannel(const std::u16string& path, const std::array<uint8_t, 32>& parameter) = 0;
  // REGISTER expecting `status`; true when the key answered as expected (and,
  // for 0x9000, the answer verified).
  virtual bool Register(uint16_t status) = 0;
  // The registration record of the last verified REGISTER.
  virtual std::array<uint8_t, kRegistrationRecordSize> Record() = 0;
  virtual void Close() = 0;
};

// The users files.
class EnrolmentStore {
 public:
  virtual ~EnrolmentStore() = default;
  virtual bool AddEntry(CredentialKind kind, const AccountCredentials& account,
                        const std::array<uint8_t, kRegistrationRecordSize>& record) = 0;
};

enum class EnrolmentStep {
  ChooseKind,
  FindKey,
  AskAccount,
  OpenKey,
  ProbeKey,
  AwaitTouch,
  RegisterKey,
  StoreEntry,
  Stored,     // the entry was written
  NotStored,  // the store refused it (protection or saving failed)
  Stopped,    // cancelled, or the key failed; nothing written
};

struct EnrolmentOutcome {
  EnrolmentStep end = EnrolmentStep::Stopped;
  EnrolmentStep stoppedAt = EnrolmentStep::ChooseKind;  // the step that ended it
  bool storeReached() const { return end == EnrolmentStep::Stored || end == EnrolmentStep::NotStored; }
};

// Runs one enrolment to its end. `account` receives the account; its password
// is wiped before this returns, whatever the outcome.
EnrolmentOutcome RunEnrolment(EnrolmentPrompts& prompts, EnrolmentKey& key, EnrolmentStore& store,
                              AccountCredentials& account);

}  // namespace ostrel
