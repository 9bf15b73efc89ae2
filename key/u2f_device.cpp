#include "key/u2f_device.h"

#include <algorithm>
#include <cstring>

#include "key/random.h"
#include "key/u2f_answers.h"
#include "key/u2f_hid.h"

bool U2FDevice::OpenChannel(const std::u16string& path, const uint8_t parameter[32],
                            const uint8_t* record) {
  std::memcpy(applicationParameter.data(), parameter, applicationParameter.size());
  channel.SetPath(path);
  if (record != nullptr) {
    std::memcpy(registrationData.data(), record + kRecordRegistrationDataOffset,
                registrationData.size());
    std::memcpy(applicationParameter.data(), record + kRecordApplicationParameterOffset,
                applicationParameter.size());
  }
  if (channel.Open() != 1) return false;
  return InitChannel(channel);
}

bool U2FDevice::Register(uint16_t expected) {
  if (!FillRandom(challenge.data(), challenge.size())) return false;
  uint8_t request[64];
  std::memcpy(request, challenge.data(), 32);
  std::memcpy(request + 32, applicationParameter.data(), 32);
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status =
      Exchange(channel, kInsRegister, kP1EnforcePresence, request, sizeof(request), buffer, &answerLength);
  if (status != expected) return false;
  if (expected != kSwNoError) return answerLength == 0;
  if (answerLength < 1 || answerLength > registrationData.size()) return false;
  if (!VerifyRegistrationAnswer(buffer.data(), answerLength, challenge.data(),
                                applicationParameter.data()))
    return false;
  // Keep only a verified answer, zero-padded: the record must never carry
  // bytes of an earlier answer.
  registrationData.fill(0);
  std::memcpy(registrationData.data(), buffer.data(), answerLength);
  return true;
}

uint32_t U2FDevice::Authenticate(uint16_t expected) {
  if (!FillRandom(challenge.data(), challenge.size())) return 0;
  const size_t handleLength = registrationData[kRegistrationHandleLengthOffset];
  uint8_t request[32 + 32 + 1 + 255];
  std::memcpy(request, challenge.data(), 32);
  std::memcpy(request + 32, applicationParameter.data(), 32);
  request[64] = static_cast<uint8_t>(handleLength);
  std::memcpy(request + 65, registrationData.data() + kRegistrationHandleOffset, handleLength);
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status = Exchange(channel, kInsAuthenticate, kP1EnforcePresence, request,
                              65 + handleLength, buffer, &answerLength);
  if (status != expected) return 0;
  if (expected != kSwNoError) return answerLength == 0 ? 1 : 0;
  if (answerLength < 1 || answerLength > authenticationAnswer.size()) return 0;
  std::memcpy(authenticationAnswer.data(), buffer.data(), answerLength);
  uint32_t counter = 0;
  if (!VerifyAuthenticationAnswer(authenticationAnswer.data(), answerLength, challenge.data(),
                                  applicationParameter.data(),
                                  registrationData.data() + kRegistrationUserKeyOffset, &counter))
    return 0;
  return counter;
}

std::array<uint8_t, kRegistrationRecordSize> U2FDevice::Record() const {
  std::array<uint8_t, kRegistrationRecordSize> record{};
  std::memcpy(record.data(), applicationParameter.data(), applicationParameter.size());
  std::memcpy(record.data() + kRecordRegistrationDataOffset, registrationData.data(),
              registrationData.size());
  return record;
}
