// One U2F session with a security key: open the channel, register a new key
// pair for an account or have an enrolled key handle authenticate. Every
// signature the key returns is verified here; nothing unverified is trusted.
// No operation lets an exception out, and failures are reported through the
// diagnostics channel (never with a challenge, key handle or record). A
// session whose channel is aborted (channel.Abort() from another thread)
// fails its current and later operations at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "key/hid_device.h"
#include "key/registration_record.h"

constexpr uint16_t kSwNoError = 0x9000;
constexpr uint16_t kSwConditionsNotSatisfied = 0x6985;  // the key waits for a touch

constexpr uint8_t kInsRegister = 0x01;
constexpr uint8_t kInsAuthenticate = 0x02;
constexpr uint8_t kP1EnforcePresence = 0x03;
constexpr uint8_t kP1CheckOnly = 0x07;
constexpr uint16_t kSwWrongData = 0x6A80;  // check-only: the key handle is not this key's

// What a key says of an enrolled key handle when asked without a touch.
enum class HandleCheck {
  kMine,     // 0x6985: the key holds the handle (and would wait for a touch)
  kNotMine,  // 0x6A80: another key's handle
  kFailed,   // anything else: transport failure or another status word
};

class U2FDevice {
 public:
  U2FDevice() = default;
  // A session over a device port of the caller's choosing (tests, fuzzing).
  explicit U2FDevice(std::unique_ptr<DevicePort> port) : channel(std::move(port)) {}
  U2FDevice(const U2FDevice&) = delete;
  U2FDevice& operator=(const U2FDevice&) = delete;

  // Opens the key at `path` and obtains a channel. `record`, when given, is
  // a RegistrationRecord (2347 bytes): its application parameter replaces
  // `applicationParameter` and its registration answer is the one used by
  // Authenticate. Returns true when the device is open and the key gave a
  // channel.
  bool OpenChannel(const std::u16string& path, const uint8_t applicationParameter[32],
                   const uint8_t* record = nullptr) noexcept;

  // REGISTER with a fresh random challenge. With 0x6985 (probe): true exactly
  // when the key answers that status with no data. With 0x9000: true when the
  // key answered it and the answer passes VerifyRegistrationAnswer; the
  // answer is then kept in registrationData (zero-padded).
  bool Register(uint16_t expected) noexcept;

  // AUTHENTICATE the enrolled key handle with a fresh random challenge. With
  // 0x6985 (probe): 1 exactly when the key answers that status with no data,
  // else 0. With 0x9000: the counter of a verified answer, 0 on any failure
  // (a verified counter of 0 also reads as failure).
  uint32_t Authenticate(uint16_t expected) noexcept;

  // AUTHENTICATE expecting 0x9000, like Authenticate, but a verified answer
  // is told apart from a failure whatever its counter: true and the answer's
  // signature counter in `*counter` (0 included) when it verified.
  bool AuthenticateCounted(uint32_t* counter) noexcept;

  // AUTHENTICATE with control byte 0x07 (check only): asks whether the key
  // holds the enrolled key handle, with no touch and no signature.
  HandleCheck CheckHandle() noexcept;

  // applicationParameter followed by registrationData.
  std::array<uint8_t, kRegistrationRecordSize> Record() const noexcept;

  void Close() noexcept { channel.Close(); }

  std::array<uint8_t, 32> challenge{};
  std::array<uint8_t, 32> applicationParameter{};
  std::array<uint8_t, kRegistrationDataSize> registrationData{};
  std::array<uint8_t, kAuthenticationAnswerSize> authenticationAnswer{};
  HIDDevice channel;
};
