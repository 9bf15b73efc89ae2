// Arbitrary REGISTER and AUTHENTICATE answers for the answer checks. The
// first byte chooses the check; challenge, application parameter and user
// key come from the input too when it is long enough.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "key/u2f_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool registration = (data[0] & 1) == 0;
  ++data;
  --size;
  uint8_t challenge[32] = {0};
  uint8_t application[32] = {0};
  uint8_t userKey[65] = {0x04};
  // A fixed prefix of parameters when there is room; the rest is the answer.
  if ((data[-1] & 2) && size >= 32 + 32 + 65) {
    std::memcpy(challenge, data, 32);
    std::memcpy(application, data + 32, 32);
    std::memcpy(userKey, data + 64, 65);
    data += 129;
    size -= 129;
  }
  // Copy so that reads past the answer are caught exactly.
  uint8_t* answer = new uint8_t[size == 0 ? 1 : size];
  if (size > 0) std::memcpy(answer, data, size);
  if (registration) {
    VerifyRegistrationAnswer(answer, size, challenge, application);
  } else {
    uint32_t counter = 0;
    VerifyAuthenticationAnswer(answer, size, challenge, application, userKey, &counter);
  }
  delete[] answer;
  return 0;
}
