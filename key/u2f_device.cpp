#include "key/u2f_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "key/random.h"
#include "key/u2f_answers.h"
#include "key/u2f_hid.h"

namespace {

// A status other than the one asked for. 0x6985 (the key waits for a touch)
// is the normal answer while a user has not touched the key yet and is not
// reported; transport failures were reported where they happened.
void ReportUnexpectedStatus(const char* function, int status) {
  if (status < 0 || status == kSwConditionsNotSatisfied) return;
  char text[40];
  std::snprintf(text, sizeof text, "unexpected status word 0x%04X", static_cast<unsigned>(status));
  ostrel::ReportEventLine(function, text);
}

}  // namespace

bool U2FDevice::OpenChannel(const std::u16string& path, const uint8_t parameter[32],
                            const uint8_t* record) noexcept {
  std::memcpy(applicationParameter.data(), parameter, applicationParameter.size());
  channel.SetPath(path);
  if (record != nullptr) {
    std::memcpy(registrationData.data(), record + kRecordRegistrationDataOffset,
                registrationData.size());
    std::memcpy(applicationParameter.data(), record + kRecordApplicationParameterOffset,
                applicationParameter.size());
  }
  if (channel.Open() != 1) {
    OSTREL_REPORT_EVENT("the key could not be opened");
    return false;
  }
  return InitChannel(channel);
}

bool U2FDevice::Register(uint16_t expected) noexcept {
  if (!FillRandom(challenge.data(), challenge.size())) {
    OSTREL_REPORT_EVENT("no random challenge");
    return false;
  }
  uint8_t request[64];
  std::memcpy(request, challenge.data(), 32);
  std::memcpy(request + 32, applicationParameter.data(), 32);
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status =
      Exchange(channel, kInsRegister, kP1EnforcePresence, request, sizeof(request), buffer, &answerLength);
  if (status != expected) {
    ReportUnexpectedStatus(__func__, status);
    return false;
  }
  if (expected != kSwNoError) return answerLength == 0;
  if (answerLength < 1 || answerLength > registrationData.size() ||
      !VerifyRegistrationAnswer(buffer.data(), answerLength, challenge.data(),
                                applicationParameter.data())) {
    OSTREL_REPORT_FAILURE("VerifyRegistrationAnswer", static_cast<long long>(answerLength));
    ostrel::RaiseEvent(ostrel::EventId::kKeyAnswerRejected, {u"the key's registration answer during an enrolment"});
    return false;
  }
  // Keep only a verified answer, zero-padded: the record must never carry
  // bytes of an earlier answer.
  registrationData.fill(0);
  std::memcpy(registrationData.data(), buffer.data(), answerLength);
  return true;
}

namespace {

// One AUTHENTICATE of the enrolled key handle with a fresh random challenge
// and control byte `p1`; the status word (or a negative transport code, or
// -1 without a challenge) and the answer in `buffer`.
int ExchangeAuthenticate(U2FDevice& device, uint8_t p1, U2fMessageBuffer& buffer, size_t* answerLength) {
  if (!FillRandom(device.challenge.data(), device.challenge.size())) {
    OSTREL_REPORT_EVENT("no random challenge");
    return -1;
  }
  const size_t handleLength = device.registrationData[kRegistrationHandleLengthOffset];
  uint8_t request[32 + 32 + 1 + 255];
  std::memcpy(request, device.challenge.data(), 32);
  std::memcpy(request + 32, device.applicationParameter.data(), 32);
  request[64] = static_cast<uint8_t>(handleLength);
  std::memcpy(request + 65, device.registrationData.data() + kRegistrationHandleOffset, handleLength);
  return Exchange(device.channel, kInsAuthenticate, p1, request, 65 + handleLength, buffer, answerLength);
}

}  // namespace

uint32_t U2FDevice::Authenticate(uint16_t expected) noexcept {
  if (expected == kSwNoError) {
    uint32_t counter = 0;
    return AuthenticateCounted(&counter) ? counter : 0;
  }
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status = ExchangeAuthenticate(*this, kP1EnforcePresence, buffer, &answerLength);
  if (status != expected) {
    ReportUnexpectedStatus(__func__, status);
    return 0;
  }
  return answerLength == 0 ? 1 : 0;
}

// Reports under the name Authenticate: the one request seen from outside.
bool U2FDevice::AuthenticateCounted(uint32_t* counter) noexcept {
  *counter = 0;
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status = ExchangeAuthenticate(*this, kP1EnforcePresence, buffer, &answerLength);
  if (status != kSwNoError) {
    ReportUnexpectedStatus("Authenticate", status);
    return false;
  }
  if (answerLength < 1 || answerLength > authenticationAnswer.size()) {
    ostrel::ReportFailure("Authenticate", "VerifyAuthenticationAnswer", static_cast<long long>(answerLength));
    return false;
  }
  std::memcpy(authenticationAnswer.data(), buffer.data(), answerLength);
  if (!VerifyAuthenticationAnswer(authenticationAnswer.data(), answerLength, challenge.data(),
                                  applicationParameter.data(),
                                  registrationData.data() + kRegistrationUserKeyOffset, counter)) {
    ostrel::ReportFailure("Authenticate", "VerifyAuthenticationAnswer", static_cast<long long>(answerLength));
    ostrel::RaiseEvent(ostrel::EventId::kKeyAnswerRejected, {u"the key's signature over a logon challenge"});
    return false;
  }
  return true;
}

HandleCheck U2FDevice::CheckHandle() noexcept {
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status = ExchangeAuthenticate(*this, kP1CheckOnly, buffer, &answerLength);
  if (status == kSwConditionsNotSatisfied && answerLength == 0) return HandleCheck::kMine;
  if (status == kSwWrongData && answerLength == 0) return HandleCheck::kNotMine;
  if (status != kSwConditionsNotSatisfied && status != kSwWrongData) ReportUnexpectedStatus(__func__, status);
  return HandleCheck::kFailed;
}

std::array<uint8_t, kRegistrationRecordSize> U2FDevice::Record() const noexcept {
  std::array<uint8_t, kRegistrationRecordSize> record{};
  std::memcpy(record.data(), applicationParameter.data(), applicationParameter.size());
  std::memcpy(record.data() + kRecordRegistrationDataOffset, registrationData.data(),
              registrationData.size());
  return record;
}
