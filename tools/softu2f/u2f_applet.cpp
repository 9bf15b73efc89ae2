#include "tools/softu2f/u2f_applet.h"

#include <cstring>

#include "tools/softu2f/u2f_wire.h"

namespace softu2f {
namespace {

Bytes StatusOnly(uint16_t sw) {
  return Bytes{static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
}

void AppendStatus(Bytes* answer, uint16_t sw) {
  answer->push_back(static_cast<uint8_t>(sw >> 8));
  answer->push_back(static_cast<uint8_t>(sw & 0xFF));
}

// The answer data of a successful exchange with the parameters it answered,
// kept for the control port's dump and replay.
RecordedExchange Record(const Bytes& answer, const uint8_t* challenge, const uint8_t* application) {
  RecordedExchange record;
  record.answer = answer;
  std::memcpy(record.challenge, challenge, kParamSize);
  std::memcpy(record.application, application, kParamSize);
  return record;
}

}  // namespace

std::optional<Apdu> ParseApdu(const uint8_t* bytes, size_t length) {
  if (length < 4) return std::nullopt;
  Apdu apdu;
  apdu.cla = bytes[0];
  apdu.ins = bytes[1];
  apdu.p1 = bytes[2];
  apdu.p2 = bytes[3];
  const size_t body = length - 4;
  const uint8_t* b = bytes + 4;
  if (body == 0 || body == 1) return apdu;  // no data; at most a short Le
  if (b[0] == 0x00) {
    // Extended form: 0x00 then either Le (2 bytes, no data) or Lc (2 bytes).
    if (body < 3) return std::nullopt;
    if (body == 3) return apdu;
    const size_t lc = (static_cast<size_t>(b[1]) << 8) | b[2];
    if (lc == 0 || (body != 3 + lc && body != 3 + lc + 2)) return std::nullopt;
    apdu.data = b + 3;
    apdu.dataLength = lc;
    return apdu;
  }
  const size_t lc = b[0];
  if (body != 1 + lc && body != 1 + lc + 1) return std::nullopt;
  apdu.data = b + 1;
  apdu.dataLength = lc;
  return apdu;
}

bool U2fApplet::ArmReplay() {
  if (!lastAuthentication_) return false;
  replayArmed_ = true;
  return true;
}

Bytes U2fApplet::Process(const uint8_t* bytes, size_t length) {
  const std::optional<Apdu> request = ParseApdu(bytes, length);
  if (!request) return StatusOnly(kSwWrongLength);
  if (request->cla != 0x00) return StatusOnly(kSwClaNotSupported);
  switch (request->ins) {
    case kInsRegister:
      return Register(*request);
    case kInsAuthenticate:
      return Authenticate(*request);
    case kInsVersion: {
      if (request->dataLength != 0) return StatusOnly(kSwWrongLength);
      Bytes answer{'U', '2', 'F', '_', 'V', '2'};
      AppendStatus(&answer, kSwNoError);
      return answer;
    }
    default:
      return StatusOnly(kSwInsNotSupported);
  }
}

Bytes U2fApplet::Register(const Apdu& request) {
  // Data: challenge parameter (32) | application parameter (32).
  if (request.dataLength != 2 * kParamSize) return StatusOnly(kSwWrongLength);
  if (!presence_) return StatusOnly(kSwConditionsNotSatisfied);
  presence_ = false;
  const uint8_t* challenge = request.data;
  const uint8_t* application = request.data + kParamSize;

  Bytes handle;
  Pkey userKey = vault_.NewKey(application, &handle);
  const std::array<uint8_t, 65> userPublic = PublicPoint(userKey.get());

  // Signed: 0x00 | application | challenge | key handle | user public key.
  Bytes signedData{0x00};
  signedData.insert(signedData.end(), application, application + kParamSize);
  signedData.insert(signedData.end(), challenge, challenge + kParamSize);
  signedData.insert(signedData.end(), handle.begin(), handle.end());
  signedData.insert(signedData.end(), userPublic.begin(), userPublic.end());
  const Bytes signature = SignSha256(attestation_.Key(), signedData);

  // Answer: 0x05 | user public key | L | key handle | certificate | signature.
  Bytes answer{0x05};
  answer.insert(answer.end(), userPublic.begin(), userPublic.end());
  answer.push_back(static_cast<uint8_t>(handle.size()));
  answer.insert(answer.end(), handle.begin(), handle.end());
  const Bytes& cert = attestation_.CertificateDer();
  answer.insert(answer.end(), cert.begin(), cert.end());
  answer.insert(answer.end(), signature.begin(), signature.end());

  lastRegistration_ = Record(answer, challenge, application);

  AppendStatus(&answer, kSwNoError);
  return answer;
}

Bytes U2fApplet::Authenticate(const Apdu& request) {
  // Data: challenge (32) | application (32) | L (1) | key handle (L).
  if (request.dataLength < 2 * kParamSize + 1) return StatusOnly(kSwWrongLength);
  const size_t handleLength = request.data[2 * kParamSize];
  if (request.dataLength != 2 * kParamSize + 1 + handleLength) {
    return StatusOnly(kSwWrongLength);
  }
  if (replayArmed_) {
    // A hostile key replaying a recorded answer checks nothing.
    replayArmed_ = false;
    Bytes answer = lastAuthentication_->answer;
    AppendStatus(&answer, kSwNoError);
    return answer;
  }
  const uint8_t* challenge = request.data;
  const uint8_t* application = request.data + kParamSize;
  const uint8_t* handle = request.data + 2 * kParamSize + 1;
  const uint8_t control = request.p1;
  if (control != kAuthEnforcePresence && control != kAuthCheckOnly &&
      control != kAuthNoPresence) {
    return StatusOnly(kSwWrongData);
  }

  if (control == kAuthCheckOnly) {
    static const char kDigits[] = "0123456789abcdef";
    std::string tag;
    for (size_t i = 0; i < 4 && i < handleLength; ++i) {
      tag.push_back(kDigits[handle[i] >> 4]);
      tag.push_back(kDigits[handle[i] & 15]);
    }
    if (checkCounts_[tag]++ == 0) checkOrder_.push_back(tag);
  }

  Pkey userKey = vault_.OpenHandle(handle, handleLength, application);
  if (!userKey) return StatusOnly(kSwWrongData);
  if (control == kAuthCheckOnly) return StatusOnly(kSwConditionsNotSatisfied);

  uint8_t presenceByte = 0x00;
  if (control == kAuthEnforcePresence) {
    if (!presence_) return StatusOnly(kSwConditionsNotSatisfied);
    presence_ = false;
    presenceByte = 0x01;
  }
  if (!countsNothing_) ++counter_;
  const uint32_t counted = countsNothing_ ? 0 : counter_;
  const uint8_t counterBytes[4] = {
      static_cast<uint8_t>(counted >> 24), static_cast<uint8_t>(counted >> 16),
      static_cast<uint8_t>(counted >> 8), static_cast<uint8_t>(counted)};

  // Signed: application | presence | counter | challenge.
  Bytes signedData(application, application + kParamSize);
  signedData.push_back(presenceByte);
  signedData.insert(signedData.end(), counterBytes, counterBytes + 4);
  signedData.insert(signedData.end(), challenge, challenge + kParamSize);
  const Bytes signature = SignSha256(userKey.get(), signedData);

  Bytes answer{presenceByte};
  answer.insert(answer.end(), counterBytes, counterBytes + 4);
  answer.insert(answer.end(), signature.begin(), signature.end());

  lastAuthentication_ = Record(answer, challenge, application);

  AppendStatus(&answer, kSwNoError);
  return answer;
}

std::string U2fApplet::CheckLog() const {
  std::string log;
  for (const std::string& tag : checkOrder_) {
    if (!log.empty()) log.push_back(' ');
    log += tag + "=" + std::to_string(checkCounts_.at(tag));
  }
  return log;
}

}  // namespace softu2f
