// The key service's wire format, shared by the service (ostrelsvc.exe) and
// its client in this library. Every message, both ways:
//
//   length  4 bytes, little-endian: the bytes that follow (2 to 4096)
//   version 1 byte, kServiceProtocolVersion
//   type    1 byte
//   body    length - 2 bytes
//
// Requests (client to service) and their answers:
//
//   0x00 ping          empty                         -> 0x80 empty
//   0x01 list keys     empty                         -> 0x81 list
//   0x02 authenticate  p1 (0x03 or 0x07),            -> 0x82 status word
//                      path length (2, UTF-16 units),   (2, big-endian as the
//                      path (UTF-16LE),                 key sends it) and the
//                      application parameter (32),      key's raw answer
//                      challenge (32),
//                      key handle length (1), handle
//   0x03 register      anything                      -> always refused
//   0x04 abort         empty                         -> 0x84 empty, after the
//                                                       outstanding exchange
//                                                       (if any) has answered
//
//   list body: count (1), then per key vendor (2), product (2), path length
//   (2, UTF-16 units), path (UTF-16LE); all integers little-endian except the
//   status word.
//
// A refusal is type 0xFF with one reason byte (ServiceRefusal). Refusals of
// the framing itself (too long, other version, unknown type, malformed) end
// the connection; the others leave it open.
//
// Everything here is plain bytes in and out; nothing allocates beyond the
// vectors it returns, and nothing throws except std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keyservice {

constexpr uint8_t kServiceProtocolVersion = 1;
constexpr size_t kMessageLengthMax = 4096;     // the length field's limit
constexpr size_t kMessageHeaderSize = 4 + 2;   // length, version, type
constexpr size_t kKeyPathUnitsMax = 1000;      // as the system lists names
constexpr size_t kKeyHandleMax = 255;
constexpr size_t kListedKeysMax = 16;

// The pipe's name, as clients open it.
constexpr char16_t kServicePipePath[] = u"\\\\.\\pipe\\ostrel-key";

// What a client may do with the pipe, and all it asks for when it opens it:
// read (FILE_GENERIC_READ) and write data (FILE_WRITE_DATA). Never
// FILE_APPEND_DATA, which on a pipe is the right to create an instance of
// its name.
constexpr uint32_t kServicePipeClientAccess = 0x0012008B;

// The service's names, for the service itself and the manager that installs
// it: service name, display name, and the program's file name.
constexpr wchar_t kServiceName[] = L"OstrelKeyService";
constexpr wchar_t kServiceDisplayName[] = L"Ostrel key service";
constexpr wchar_t kServiceFileName[] = L"ostrelsvc.exe";

enum class MessageType : uint8_t {
  kPing = 0x00,
  kListKeys = 0x01,
  kAuthenticate = 0x02,
  kRegister = 0x03,
  kAbort = 0x04,
  kPong = 0x80,
  kKeyList = 0x81,
  kAuthenticateAnswer = 0x82,
  kAbortAnswer = 0x84,
  kRefusal = 0xFF,
};

enum class ServiceRefusal : uint8_t {
  kTooLong = 0x01,            // length field over 4096 (or under 2)
  kBadVersion = 0x02,         // version byte other than 1
  kUnknownType = 0x03,        // a type no request has
  kMalformed = 0x04,          // a body that does not have its type's shape
  kRegistration = 0x05,       // registration is the manager's, never served
  kForeignApplication = 0x06, // application parameter not ours (no 12 zero bytes at its end)
  kNotHidPath = 0x07,         // the key path is not a HID device path
  kKeyUnreachable = 0x08,     // the key did not open or gave no channel
  kNoAnswer = 0x09,           // the key did not answer within its budget
  kAborted = 0x0A,            // the caller aborted, or the service is stopping
  kBusy = 0x0B,               // the caller already has an exchange outstanding
  kSilent = 0x0C,             // the caller sent nothing for too long
  kServiceFull = 0x0D,        // too many callers at once (in all, of the caller's session or process)
  kNotListed = 0x0E,          // the key path is not one of the keys the service lists
  kExpired = 0x0F,            // the connection reached its lifetime; connect again
};

// True for refusals after which the connection is closed.
bool EndsConnection(ServiceRefusal reason) noexcept;
// A short English name of `reason`, for diagnostics and tests.
const char* RefusalName(ServiceRefusal reason) noexcept;

// One whole message: its type and body.
struct Message {
  MessageType type = MessageType::kPing;
  std::vector<uint8_t> body;
};

// The bytes of one message: header and body. The body must leave the
// length within kMessageLengthMax (callers build bodies that do).
std::vector<uint8_t> EncodeMessage(MessageType type, const std::vector<uint8_t>& body);

// Gathers messages from a byte stream. Feed whatever arrived; a message is
// complete as soon as its length's worth of bytes is there. The length is
// checked before any body byte is kept, so no more than 4096 bytes are ever
// held for a message.
class MessageReader {
 public:
  enum class Result {
    kNeedMore,  // nothing complete yet
    kMessage,   // `*message` holds the next message
    kRefused,   // the stream is bad; `*reason` says why (ends the connection)
  };

  // Takes bytes from `data` (`*used` of `size` are consumed) until one
  // message is complete or the bytes run out. Call again with the rest.
  Result Feed(const uint8_t* data, size_t size, size_t* used, Message* message,
              ServiceRefusal* reason);
  // True while part of a message has arrived but not all of it.
  bool InMessage() const noexcept { return have_ > 0; }

 private:
  std::array<uint8_t, 4 + kMessageLengthMax> buffer_{};
  size_t have_ = 0;
  bool failed_ = false;
  ServiceRefusal failure_ = ServiceRefusal::kMalformed;
};

// An authentication request's fields.
struct AuthenticateRequest {
  uint8_t p1 = 0x03;  // kP1EnforcePresence or kP1CheckOnly (key/u2f_device.h)
  std::u16string path;
  std::array<uint8_t, 32> application{};
  std::array<uint8_t, 32> challenge{};
  std::vector<uint8_t> keyHandle;
};

std::vector<uint8_t> EncodeAuthenticate(const AuthenticateRequest& request);
// False when `body` is not exactly an authentication request's shape
// (p1 0x03 or 0x07, a path of 1 to 1000 units, a handle of 1 to 255 bytes,
// nothing after it).
bool DecodeAuthenticate(const std::vector<uint8_t>& body, AuthenticateRequest* request);

// An authentication answer: the key's status word and its answer data.
struct AuthenticateAnswer {
  uint16_t statusWord = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> EncodeAuthenticateAnswer(const AuthenticateAnswer& answer);
bool DecodeAuthenticateAnswer(const std::vector<uint8_t>& body, AuthenticateAnswer* answer);

// One listed key.
struct ListedKey {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::u16string path;
};
// At most kListedKeysMax keys, each path at most kKeyPathUnitsMax units
// (longer ones are left out).
std::vector<uint8_t> EncodeKeyList(const std::vector<ListedKey>& keys);
bool DecodeKeyList(const std::vector<uint8_t>& body, std::vector<ListedKey>* keys);

// True when the application parameter ends in 12 zero bytes, the shape of
// every entry this system enrols (SHA-1 of domain and user, zero-padded). A
// website's parameter (SHA-256 of its origin) practically never has it.
bool IsEntryApplication(const std::array<uint8_t, 32>& application) noexcept;

}  // namespace keyservice
