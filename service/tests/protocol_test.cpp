// The key service's wire format and refusal rules: message gathering with
// its limits, the body codecs, and the decision on each kind of request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "key/device_path.h"
#include "key/key_service_protocol.h"
#include "key/u2f_device.h"
#include "service/request_rules.h"

using namespace keyservice;

namespace {

std::vector<uint8_t> Header(uint32_t length, uint8_t version, uint8_t type) {
  return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 24), version, type};
}

struct Fed {
  std::vector<Message> messages;
  bool refused = false;
  ServiceRefusal reason = ServiceRefusal::kMalformed;
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once).
Fed FeedAll(const std::vector<uint8_t>& bytes, size_t piece = 0) {
  Fed fed;
  MessageReader reader;
  size_t at = 0;
  while (at < bytes.size() && !fed.refused) {
    size_t chunk = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
    const uint8_t* data = bytes.data() + at;
    at += chunk;
    while (chunk > 0) {
      size_t used = 0;
      Message message;
      const MessageReader::Result result = reader.Feed(data, chunk, &used, &message, &fed.reason);
      data += used;
      chunk -= used;
      if (result == MessageReader::Result::kRefused) {
        fed.refused = true;
        break;
      }
      if (result == MessageReader::Result::kMessage) fed.messages.push_back(message);
    }
  }
  return fed;
}

std::u16string HidPath() { return u"\\\\?\\HID#VID_1050&PID_0120#7&1&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"; }

bool AcceptHid(const std::u16string& path) noexcept { return IsHidInterfacePath(path); }

AuthenticateRequest ValidRequest() {
  AuthenticateRequest request;
  request.p1 = kP1CheckOnly;
  request.path = HidPath();
  for (size_t i = 0; i < 20; ++i) request.application[i] = static_cast<uint8_t>(0xA0 + i);
  request.challenge.fill(0x5C);
  request.keyHandle.assign(64, 0x11);
  return request;
}

}  // namespace

TEST(MessageReader, GathersWholeMessagesHoweverTheBytesArrive) {
  std::vector<uint8_t> stream = EncodeMessage(MessageType::kPing, {});
  const std::vector<uint8_t> second = EncodeMessage(MessageType::kAuthenticate, EncodeAuthenticate(ValidRequest()));
  stream.insert(stream.end(), second.begin(), second.end());
  for (size_t piece : {0, 1, 5, 7, 100}) {
    SCOPED_TRACE(piece);
    const Fed fed = FeedAll(stream, piece);
    ASSERT_FALSE(fed.refused);
    ASSERT_EQ(fed.messages.size(), 2u);
    EXPECT_EQ(fed.messages[0].type, MessageType::kPing);
    EXPECT_TRUE(fed.messages[0].body.empty());
    EXPECT_EQ(fed.messages[1].type, MessageType::kAuthenticate);
    EXPECT_EQ(fed.messages[1].body, EncodeAuthenticate(ValidRequest()));
  }
}

TEST(MessageReader, RefusesBadFramingAsSoonAsItShows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ServiceRefusal reason;
  };
  std::vector<uint8_t> longest = Header(4096, 1, 0x02);
  longest.resize(4 + 4096, 0);
  const std::vector<Case> cases = {
      {"one byte over the limit", Header(4097, 1, 0x00), ServiceRefusal::kTooLong},
      {"a huge length, no body sent", Header(0xFFFFFFFF, 1, 0x00), ServiceRefusal::kTooLong},
      {"length in the high bytes", Header(0x01000002, 1, 0x00), ServiceRefusal::kTooLong},
      {"no room for version and type", Header(1, 1, 0x00), ServiceRefusal::kMalformed},
      {"empty", Header(0, 1, 0x00), ServiceRefusal::kMalformed},
      {"version 0", Header(2, 0, 0x00), ServiceRefusal::kBadVersion},
      {"version 2", Header(2, 2, 0x00), ServiceRefusal::kBadVersion},
      {"unknown type 0x05", Header(2, 1, 0x05), ServiceRefusal::kUnknownType},
      {"unknown type 0x7F", Header(2, 1, 0x7F), ServiceRefusal::kUnknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = FeedAll(c.bytes, 1);
    EXPECT_TRUE(fed.refused);
    EXPECT_EQ(fed.reason, c.reason);
    EXPECT_TRUE(fed.messages.empty());
    EXPECT_TRUE(EndsConnection(fed.reason));
  }
  // Exactly at the limit is a message (whose body the rules judge later).
  const Fed atLimit = FeedAll(longest);
  EXPECT_FALSE(atLimit.refused);
  EXPECT_EQ(atLimit.messages.size(), 1u);
}

TEST(MessageReader, StaysRefusedAndKnowsAboutHalfMessages) {
  MessageReader reader;
  const std::vector<uint8_t> half = {10, 0, 0, 0, 1, 0x02, 1, 2};
  size_t used = 0;
  Message message;
  ServiceRefusal reason = ServiceRefusal::kMalformed;
  EXPECT_EQ(reader.Feed(half.data(), half.size(), &used, &message, &reason), MessageReader::Result::kNeedMore);
  EXPECT_TRUE(reader.InMessage());
  const std::vector<uint8_t> bad = {0xFF};  // rest of the body, then a new message with a bad length
  const std::vector<uint8_t> rest(6, 0);
  EXPECT_EQ(reader.Feed(rest.data(), rest.size(), &used, &message, &reason), MessageReader::Result::kMessage);
  EXPECT_FALSE(reader.InMessage());
  const std::vector<uint8_t> tooLong = Header(5000, 1, 0);
  EXPECT_EQ(reader.Feed(tooLong.data(), tooLong.size(), &used, &message, &reason), MessageReader::Result::kRefused);
  const std::vector<uint8_t> ping = EncodeMessage(MessageType::kPing, {});
  EXPECT_EQ(reader.Feed(ping.data(), ping.size(), &used, &message, &reason), MessageReader::Result::kRefused);
  EXPECT_EQ(reason, ServiceRefusal::kTooLong);
}

TEST(Codecs, RoundTrips) {
  AuthenticateRequest decoded;
  ASSERT_TRUE(DecodeAuthenticate(EncodeAuthenticate(ValidRequest()), &decoded));
  EXPECT_EQ(decoded.p1, kP1CheckOnly);
  EXPECT_EQ(decoded.path, HidPath());
  EXPECT_EQ(decoded.application, ValidRequest().application);
  EXPECT_EQ(decoded.challenge, ValidRequest().challenge);
  EXPECT_EQ(decoded.keyHandle, ValidRequest().keyHandle);

  AuthenticateAnswer answer{0x6985, {}};
  AuthenticateAnswer back;
  ASSERT_TRUE(DecodeAuthenticateAnswer(EncodeAuthenticateAnswer(answer), &back));
  EXPECT_EQ(back.statusWord, 0x6985);
  EXPECT_TRUE(back.data.empty());
  answer = {0x9000, {1, 0, 0, 0, 7, 0x30}};
  ASSERT_TRUE(DecodeAuthenticateAnswer(EncodeAuthenticateAnswer(answer), &back));
  EXPECT_EQ(back.statusWord, 0x9000);
  EXPECT_EQ(back.data, answer.data);

  // A path of the longest length there is goes through; one unit more does not.
  AuthenticateRequest longest = ValidRequest();
  longest.path = HidPath() + std::u16string(kKeyPathUnitsMax - HidPath().size(), u'x');
  ASSERT_TRUE(DecodeAuthenticate(EncodeAuthenticate(longest), &decoded));
  EXPECT_EQ(decoded.path, longest.path);
  longest.path.push_back(u'x');
  EXPECT_FALSE(DecodeAuthenticate(EncodeAuthenticate(longest), &decoded));

  std::vector<ListedKey> keys = {{0x1050, 0x0120, HidPath()}, {0x1050, 0x0407, u"\\\\?\\HID#other"}};
  std::vector<ListedKey> listed;
  ASSERT_TRUE(DecodeKeyList(EncodeKeyList(keys), &listed));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].productId, 0x0407);
  EXPECT_EQ(listed[1].path, keys[1].path);
}

TEST(Codecs, KeyListStaysWithinOneMessage) {
  std::vector<ListedKey> keys(40, ListedKey{0x1050, 1, std::u16string(900, u'x')});
  const std::vector<uint8_t> body = EncodeKeyList(keys);
  EXPECT_LE(body.size() + 2, kMessageLengthMax);
  std::vector<ListedKey> listed;
  ASSERT_TRUE(DecodeKeyList(body, &listed));
  EXPECT_EQ(listed.size(), 2u);

  // Two longest paths leave 83 bytes of the message: version and type take
  // two of them, so a third key of 38 units (82 bytes) no longer fits.
  keys = {{0x1050, 1, std::u16string(1000, u'a')}, {0x1050, 2, std::u16string(1000, u'b')},
          {0x1050, 3, std::u16string(38, u'c')}};
  const std::vector<uint8_t> full = EncodeKeyList(keys);
  EXPECT_LE(full.size() + 2, kMessageLengthMax);
  ASSERT_TRUE(DecodeKeyList(full, &listed));
  EXPECT_EQ(listed.size(), 2u);
  keys[2].path.resize(37);
  ASSERT_TRUE(DecodeKeyList(EncodeKeyList(keys), &listed));
  EXPECT_EQ(listed.size(), 3u);
}

TEST(Codecs, AKeyListOfMoreKeysThanAllowedIsRefused) {
  // Hand-made: the encoder never writes more than kListedKeysMax keys.
  for (uint8_t count : {uint8_t{16}, uint8_t{17}, uint8_t{255}}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> body = {count};
    for (uint8_t i = 0; i < count; ++i) body.insert(body.end(), {0x50, 0x10, i, 0, 1, 0, 'k', 0});
    std::vector<ListedKey> listed;
    EXPECT_EQ(DecodeKeyList(body, &listed), count <= kListedKeysMax);
  }
}

TEST(Codecs, MalformedAuthenticationBodies) {
  const std::vector<uint8_t> good = EncodeAuthenticate(ValidRequest());
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"one byte more", longer});
  std::vector<uint8_t> p1 = good;
  p1[0] = 0x08;
  cases.push_back({"p1 0x08", p1});
  std::vector<uint8_t> noPath = good;
  noPath[1] = 0;
  noPath[2] = 0;
  cases.push_back({"empty path", noPath});
  std::vector<uint8_t> hugePath = good;
  hugePath[1] = 0xFF;
  hugePath[2] = 0xFF;
  cases.push_back({"path longer than the body", hugePath});
  AuthenticateRequest noHandle = ValidRequest();
  noHandle.keyHandle.clear();
  cases.push_back({"no key handle", EncodeAuthenticate(noHandle)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticateRequest request;
    EXPECT_FALSE(DecodeAuthenticate(c.body, &request));
  }
}

TEST(RequestRules, DecideEachKindOfRequest) {
  uint8_t web[32];
  const char origin[] = "https://example.com";
  Sha256Hash(origin, static_cast<int32_t>(std::strlen(origin)), web);
  AuthenticateRequest webShaped = ValidRequest();
  std::memcpy(webShaped.application.data(), web, 32);
  AuthenticateRequest oneNonZero = ValidRequest();
  oneNonZero.application[31] = 1;
  AuthenticateRequest firstPaddingByte = ValidRequest();
  firstPaddingByte.application[20] = 1;
  AuthenticateRequest filePath = ValidRequest();
  filePath.path = u"C:\\Windows\\win.ini";
  AuthenticateRequest networkPath = ValidRequest();
  networkPath.path = u"\\\\server\\share\\HID#x";
  AuthenticateRequest pipePath = ValidRequest();
  pipePath.path = u"\\\\.\\pipe\\ostrel-key";

  using Kind = RequestDecision::Kind;
  struct Case {
    const char* name;
    MessageType type;
    std::vector<uint8_t> body;
    Kind kind;
    std::vector<uint8_t> answer;
  };
  const auto refusal = [](ServiceRefusal reason) { return RefusalMessage(reason); };
  const std::vector<Case> cases = {
      {"ping", MessageType::kPing, {}, Kind::kAnswer, EncodeMessage(MessageType::kPong, {})},
      {"ping with a body", MessageType::kPing, {0}, Kind::kRefuseAndEnd, refusal(ServiceRefusal::kMalformed)},
      {"list", MessageType::kListKeys, {}, Kind::kListKeys, {}},
      {"abort", MessageType::kAbort, {}, Kind::kAbort, {}},
      {"abort with a body", MessageType::kAbort, {1, 2}, Kind::kRefuseAndEnd, refusal(ServiceRefusal::kMalformed)},
      {"registration", MessageType::kRegister, std::vector<uint8_t>(64, 0), Kind::kAnswer,
       refusal(ServiceRefusal::kRegistration)},
      {"registration, empty", MessageType::kRegister, {}, Kind::kAnswer, refusal(ServiceRefusal::kRegistration)},
      {"authentication", MessageType::kAuthenticate, EncodeAuthenticate(ValidRequest()), Kind::kAuthenticate, {}},
      {"website's parameter", MessageType::kAuthenticate, EncodeAuthenticate(webShaped), Kind::kAnswer,
       refusal(ServiceRefusal::kForeignApplication)},
      {"last byte of the padding set", MessageType::kAuthenticate, EncodeAuthenticate(oneNonZero), Kind::kAnswer,
       refusal(ServiceRefusal::kForeignApplication)},
      {"first byte of the padding set", MessageType::kAuthenticate, EncodeAuthenticate(firstPaddingByte),
       Kind::kAnswer, refusal(ServiceRefusal::kForeignApplication)},
      {"file path", MessageType::kAuthenticate, EncodeAuthenticate(filePath), Kind::kAnswer,
       refusal(ServiceRefusal::kNotHidPath)},
      {"network path", MessageType::kAuthenticate, EncodeAuthenticate(networkPath), Kind::kAnswer,
       refusal(ServiceRefusal::kNotHidPath)},
      {"the service's own pipe", MessageType::kAuthenticate, EncodeAuthenticate(pipePath), Kind::kAnswer,
       refusal(ServiceRefusal::kNotHidPath)},
      {"malformed authentication", MessageType::kAuthenticate, {0x03}, Kind::kRefuseAndEnd,
       refusal(ServiceRefusal::kMalformed)},
      {"an answer's type", MessageType::kPong, {}, Kind::kRefuseAndEnd, refusal(ServiceRefusal::kUnknownType)},
      {"a refusal sent as request", MessageType::kRefusal, {1}, Kind::kRefuseAndEnd,
       refusal(ServiceRefusal::kUnknownType)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestDecision decision = DecideRequest(Message{c.type, c.body}, &AcceptHid);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.answer, c.answer);
  }
  // A web origin's hash does not end in twelve zero bytes.
  EXPECT_FALSE(IsEntryApplication(webShaped.application));
  // A service given no path check serves no path at all.
  const RequestDecision unchecked = DecideRequest(
      Message{MessageType::kAuthenticate, EncodeAuthenticate(ValidRequest())}, nullptr);
  EXPECT_EQ(unchecked.kind, Kind::kAnswer);
  EXPECT_EQ(unchecked.answer, refusal(ServiceRefusal::kNotHidPath));
}
