#include "key/key_service_protocol.h"

#include <algorithm>
#include <cstring>

#include "key/u2f_device.h"

namespace keyservice {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutPath(std::vector<uint8_t>& out, const std::u16string& path) {
  PutU16(out, static_cast<uint16_t>(path.size()));
  for (char16_t unit : path) PutU16(out, static_cast<uint16_t>(unit));
}

// Reads a body front to back; every read checks the bytes left first.
class BodyCursor {
 public:
  explicit BodyCursor(const std::vector<uint8_t>& body) : body_(body) {}
  bool U8(uint8_t* value) {
    if (Left() < 1) return false;
    *value = body_[at_++];
    return true;
  }
  bool U16(uint16_t* value) {
    if (Left() < 2) return false;
    *value = static_cast<uint16_t>(body_[at_] | (body_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Bytes(uint8_t* out, size_t count) {
    if (Left() < count) return false;
    if (count > 0) std::memcpy(out, body_.data() + at_, count);
    at_ += count;
    return true;
  }
  // A path of 1 to kKeyPathUnitsMax units.
  bool Path(std::u16string* path) {
    uint16_t units = 0;
    if (!U16(&units) || units == 0 || units > kKeyPathUnitsMax || Left() < 2u * units) return false;
    path->clear();
    for (uint16_t i = 0; i < units; ++i) {
      uint16_t unit = 0;
      U16(&unit);
      path->push_back(static_cast<char16_t>(unit));
    }
    return true;
  }
  size_t Left() const { return body_.size() - at_; }

 private:
  const std::vector<uint8_t>& body_;
  size_t at_ = 0;
};

bool IsRequestType(uint8_t type) {
  return type <= static_cast<uint8_t>(MessageType::kAbort);
}

bool IsAnswerType(uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::kPong:
    case MessageType::kKeyList:
    case MessageType::kAuthenticateAnswer:
    case MessageType::kAbortAnswer:
    case MessageType::kRefusal:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool EndsConnection(ServiceRefusal reason) noexcept {
  switch (reason) {
    case ServiceRefusal::kTooLong:
    case ServiceRefusal::kBadVersion:
    case ServiceRefusal::kUnknownType:
    case ServiceRefusal::kMalformed:
    case ServiceRefusal::kSilent:
    case ServiceRefusal::kServiceFull:
    case ServiceRefusal::kExpired:
      return true;
    default:
      return false;
  }
}

const char* RefusalName(ServiceRefusal reason) noexcept {
  switch (reason) {
    case ServiceRefusal::kTooLong: return "message too long";
    case ServiceRefusal::kBadVersion: return "unknown protocol version";
    case ServiceRefusal::kUnknownType: return "unknown message type";
    case ServiceRefusal::kMalformed: return "malformed message";
    case ServiceRefusal::kRegistration: return "registration is not served";
    case ServiceRefusal::kForeignApplication: return "application parameter is not an entry's";
    case ServiceRefusal::kNotHidPath: return "key path is not a HID device path";
    case ServiceRefusal::kKeyUnreachable: return "key unreachable";
    case ServiceRefusal::kNoAnswer: return "key did not answer";
    case ServiceRefusal::kAborted: return "exchange aborted";
    case ServiceRefusal::kBusy: return "an exchange is already outstanding";
    case ServiceRefusal::kSilent: return "caller silent too long";
    case ServiceRefusal::kServiceFull: return "too many callers";
    case ServiceRefusal::kNotListed: return "key path is not one of the service's keys";
    case ServiceRefusal::kExpired: return "connection reached its lifetime";
  }
  return "unknown refusal";
}

std::vector<uint8_t> EncodeMessage(MessageType type, const std::vector<uint8_t>& body) {
  const size_t length = 2 + body.size();
  std::vector<uint8_t> out(4 + length);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  out[4] = kServiceProtocolVersion;
  out[5] = static_cast<uint8_t>(type);
  if (!body.empty()) std::memcpy(out.data() + kMessageHeaderSize, body.data(), body.size());
  return out;
}

MessageReader::Result MessageReader::Feed(const uint8_t* data, size_t size, size_t* used,
                                          Message* message, ServiceRefusal* reason) {
  *used = 0;
  if (failed_) {
    *reason = failure_;
    return Result::kRefused;
  }
  auto fail = [&](ServiceRefusal why) {
    failed_ = true;
    failure_ = why;
    *reason = why;
    return Result::kRefused;
  };
  while (*used < size) {
    // The header first, one byte at a time, so that each part is checked as
    // soon as it is there.
    if (have_ < kMessageHeaderSize) {
      buffer_[have_++] = data[(*used)++];
      if (have_ == 4) {
        const uint32_t length = static_cast<uint32_t>(buffer_[0]) | (static_cast<uint32_t>(buffer_[1]) << 8) |
                                (static_cast<uint32_t>(buffer_[2]) << 16) | (static_cast<uint32_t>(buffer_[3]) << 24);
        if (length > kMessageLengthMax) return fail(ServiceRefusal::kTooLong);
        if (length < 2) return fail(ServiceRefusal::kMalformed);
      } else if (have_ == 5 && buffer_[4] != kServiceProtocolVersion) {
        return fail(ServiceRefusal::kBadVersion);
      } else if (have_ == 6 && !IsRequestType(buffer_[5]) && !IsAnswerType(buffer_[5])) {
        return fail(ServiceRefusal::kUnknownType);
      }
    } else {
      const size_t total = 4 + (static_cast<size_t>(buffer_[0]) | (static_cast<size_t>(buffer_[1]) << 8));
      const size_t take = std::min(total - have_, size - *used);
      std::memcpy(buffer_.data() + have_, data + *used, take);
      have_ += take;
      *used += take;
    }
    if (have_ >= kMessageHeaderSize) {
      const size_t total = 4 + (static_cast<size_t>(buffer_[0]) | (static_cast<size_t>(buffer_[1]) << 8));
      if (have_ == total) {
        message->type = static_cast<MessageType>(buffer_[5]);
        message->body.assign(buffer_.begin() + kMessageHeaderSize, buffer_.begin() + total);
        have_ = 0;
        return Result::kMessage;
      }
    }
  }
  return Result::kNeedMore;
}

std::vector<uint8_t> EncodeAuthenticate(const AuthenticateRequest& request) {
  std::vector<uint8_t> out;
  out.push_back(request.p1);
  PutPath(out, request.path);
  out.insert(out.end(), request.application.begin(), request.application.end());
  out.insert(out.end(), request.challenge.begin(), request.challenge.end());
  out.push_back(static_cast<uint8_t>(request.keyHandle.size()));
  out.insert(out.end(), request.keyHandle.begin(), request.keyHandle.end());
  return out;
}

bool DecodeAuthenticate(const std::vector<uint8_t>& body, AuthenticateRequest* request) {
  BodyCursor cursor(body);
  uint8_t handleLength = 0;
  if (!cursor.U8(&request->p1) || (request->p1 != kP1EnforcePresence && request->p1 != kP1CheckOnly)) return false;
  if (!cursor.Path(&request->path)) return false;
  if (!cursor.Bytes(request->application.data(), 32) || !cursor.Bytes(request->challenge.data(), 32)) return false;
  if (!cursor.U8(&handleLength) || handleLength == 0 || cursor.Left() != handleLength) return false;
  request->keyHandle.assign(body.end() - handleLength, body.end());
  return true;
}

std::vector<uint8_t> EncodeAuthenticateAnswer(const AuthenticateAnswer& answer) {
  // Sized first and filled in place (growing a vector by insert after
  // push_back draws a false bounds warning from some optimisers).
  std::vector<uint8_t> out(2 + answer.data.size());
  out[0] = static_cast<uint8_t>(answer.statusWord >> 8);
  out[1] = static_cast<uint8_t>(answer.statusWord & 0xFF);
  if (!answer.data.empty()) std::memcpy(out.data() + 2, answer.data.data(), answer.data.size());
  return out;
}

bool DecodeAuthenticateAnswer(const std::vector<uint8_t>& body, AuthenticateAnswer* answer) {
  if (body.size() < 2) return false;
  answer->statusWord = static_cast<uint16_t>((body[0] << 8) | body[1]);
  answer->data.assign(body.begin() + 2, body.end());
  return true;
}

std::vector<uint8_t> EncodeKeyList(const std::vector<ListedKey>& keys) {
  std::vector<uint8_t> out(1, 0);
  for (const ListedKey& key : keys) {
    if (out[0] == kListedKeysMax) break;
    if (key.path.empty() || key.path.size() > kKeyPathUnitsMax) continue;
    // Keep the whole message within its limit.
    if (2 + out.size() + 6 + 2 * key.path.size() > kMessageLengthMax) break;
    PutU16(out, key.vendorId);
    PutU16(out, key.productId);
    PutPath(out, key.path);
    ++out[0];
  }
  return out;
}

bool DecodeKeyList(const std::vector<uint8_t>& body, std::vector<ListedKey>* keys) {
  BodyCursor cursor(body);
  uint8_t count = 0;
  if (!cursor.U8(&count) || count > kListedKeysMax) return false;
  keys->clear();
  for (uint8_t i = 0; i < count; ++i) {
    ListedKey key;
    if (!cursor.U16(&key.vendorId) || !cursor.U16(&key.productId) || !cursor.Path(&key.path)) return false;
    keys->push_back(std::move(key));
  }
  return cursor.Left() == 0;
}

bool IsEntryApplication(const std::array<uint8_t, 32>& application) noexcept {
  for (size_t i = 20; i < 32; ++i)
    if (application[i] != 0) return false;
  return true;
}

}  // namespace keyservice
