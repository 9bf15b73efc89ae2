// A caller's session with the service against keys that record what reaches
// them: refused requests never reach a key, one exchange per caller and per
// key, aborts (asked, or by a vanished caller) end an exchange at once and
// let the next caller of the key go.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "key/device_path.h"
#include "service/exchange_queue.h"
#include "service/service_session.h"
#include "service/tests/fake_key_access.h"

using namespace keyservice;
using Clock = std::chrono::steady_clock;

namespace {

bool AcceptHid(const std::u16string& path) noexcept { return IsHidInterfacePath(path); }

// Collects what the session sends, message by message.
class Collected : public SessionOutput {
 public:
  bool Send(const std::vector<uint8_t>& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t used = 0;
    Message decoded;
    ServiceRefusal reason;
    if (reader_.Feed(message.data(), message.size(), &used, &decoded, &reason) == MessageReader::Result::kMessage)
      messages_.push_back(decoded);
    return true;
  }
  // Waits until `count` messages came; returns them.
  std::vector<Message> Wait(size_t count) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() >= count) return messages_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  MessageReader reader_;
  std::vector<Message> messages_;
};

AuthenticateRequest Request(const std::u16string& path = u"\\\\?\\HID#VID_1050&PID_0120#1") {
  AuthenticateRequest request;
  request.path = path;
  request.application[0] = 0x42;
  request.keyHandle.assign(64, 3);
  return request;
}

std::vector<uint8_t> AuthenticateBytes(const AuthenticateRequest& request = Request()) {
  return EncodeMessage(MessageType::kAuthenticate, EncodeAuthenticate(request));
}

bool IsRefusal(const Message& message, ServiceRefusal reason) {
  return message.type == MessageType::kRefusal && message.body.size() == 1 &&
         message.body[0] == static_cast<uint8_t>(reason);
}

struct Rig {
  FakeKeyAccess keys;
  ExchangeQueue queue;
};

struct Caller {
  explicit Caller(Rig& rig) : session(rig.keys, rig.queue, out, &AcceptHid) {}
  bool Send(const std::vector<uint8_t>& bytes) { return session.Received(bytes.data(), bytes.size()); }
  Collected out;
  ServiceSession session;
};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(ServiceSession, RefusedRequestsNeverReachTheKey) {
  Rig rig;
  Caller caller(rig);
  AuthenticateRequest web = Request();
  web.application.fill(0x77);
  AuthenticateRequest file = Request(u"C:\\pagefile.sys");
  EXPECT_TRUE(caller.Send(EncodeMessage(MessageType::kRegister, std::vector<uint8_t>(64, 0))));
  EXPECT_TRUE(caller.Send(AuthenticateBytes(web)));
  EXPECT_TRUE(caller.Send(AuthenticateBytes(file)));
  EXPECT_TRUE(caller.Send(EncodeMessage(MessageType::kPing, {})));
  const std::vector<Message> got = caller.out.Wait(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(IsRefusal(got[0], ServiceRefusal::kRegistration));
  EXPECT_TRUE(IsRefusal(got[1], ServiceRefusal::kForeignApplication));
  EXPECT_TRUE(IsRefusal(got[2], ServiceRefusal::kNotHidPath));
  EXPECT_EQ(got[3].type, MessageType::kPong);
  EXPECT_EQ(rig.keys.RequestCount(), 0u);
}

TEST(ServiceSession, FramingRefusalsEndTheConnection) {
  const std::vector<std::vector<uint8_t>> streams = {
      {0x01, 0x10, 0x00, 0x00},                 // 4097
      {0x02, 0x00, 0x00, 0x00, 0x02, 0x00},     // version 2
      {0x02, 0x00, 0x00, 0x00, 0x01, 0x42},     // unknown type
      {0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0},  // truncated authentication
  };
  for (const std::vector<uint8_t>& stream : streams) {
    Rig rig;
    Caller caller(rig);
    EXPECT_FALSE(caller.Send(stream));
    const std::vector<Message> got = caller.out.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, MessageType::kRefusal);
    EXPECT_EQ(rig.keys.RequestCount(), 0u);
  }
}

TEST(ServiceSession, AnswersCarryTheKeysStatusAndDataAndListsTheKeys) {
  Rig rig;
  rig.keys.answer = {0x9000, {1, 0, 0, 0, 9, 0x30, 0x44}};
  rig.keys.listed = {{0x1050, 0x0120, u"\\\\?\\HID#one"}};
  Caller caller(rig);
  EXPECT_TRUE(caller.Send(AuthenticateBytes()));
  std::vector<Message> got = caller.out.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  AuthenticateAnswer answer;
  ASSERT_EQ(got[0].type, MessageType::kAuthenticateAnswer);
  ASSERT_TRUE(DecodeAuthenticateAnswer(got[0].body, &answer));
  EXPECT_EQ(answer.statusWord, 0x9000);
  EXPECT_EQ(answer.data, rig.keys.answer.data);
  ASSERT_EQ(rig.keys.requests.size(), 1u);
  EXPECT_EQ(rig.keys.requests[0].keyHandle, Request().keyHandle);

  EXPECT_TRUE(caller.Send(EncodeMessage(MessageType::kListKeys, {})));
  got = caller.out.Wait(2);
  ASSERT_EQ(got.size(), 2u);
  std::vector<ListedKey> keys;
  ASSERT_TRUE(DecodeKeyList(got[1].body, &keys));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].path, u"\\\\?\\HID#one");
}

TEST(ServiceSession, OneExchangePerCallerAndAbortEndsIt) {
  Rig rig;
  rig.keys.hold = true;
  Caller caller(rig);
  EXPECT_TRUE(caller.Send(AuthenticateBytes()));
  ASSERT_TRUE(rig.keys.WaitRequests(1));
  EXPECT_TRUE(caller.Send(AuthenticateBytes()));  // a second one while the first runs
  EXPECT_TRUE(IsRefusal(caller.out.Wait(1).at(0), ServiceRefusal::kBusy));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(caller.Send(EncodeMessage(MessageType::kAbort, {})));
  const std::vector<Message> got = caller.out.Wait(3);
  EXPECT_LT(MsSince(start), 1000);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(IsRefusal(got[1], ServiceRefusal::kAborted));
  EXPECT_EQ(got[2].type, MessageType::kAbortAnswer);
  EXPECT_EQ(rig.keys.RequestCount(), 1u);
  // The caller may go on after its abort.
  rig.keys.Release();
  EXPECT_TRUE(caller.Send(AuthenticateBytes()));
  EXPECT_EQ(caller.out.Wait(4).at(3).type, MessageType::kAuthenticateAnswer);
}

TEST(ServiceSession, AVanishedCallersExchangeEndsAndTheNextCallerOfTheKeyGoesAtOnce) {
  Rig rig;
  rig.keys.hold = true;
  auto first = std::make_unique<Caller>(rig);
  Caller second(rig);
  Caller otherKey(rig);
  EXPECT_TRUE(first->Send(AuthenticateBytes()));
  ASSERT_TRUE(rig.keys.WaitRequests(1));
  // Same key in other letter case: waits its turn.
  EXPECT_TRUE(second.Send(AuthenticateBytes(Request(u"\\\\?\\hid#vid_1050&pid_0120#1"))));
  EXPECT_TRUE(otherKey.Send(AuthenticateBytes(Request(u"\\\\?\\HID#VID_1050&PID_0407#2"))));
  ASSERT_TRUE(rig.keys.WaitRequests(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig.keys.RequestCount(), 2u) << "the second caller of a busy key waits";
  EXPECT_EQ(rig.keys.requests[1].path, u"\\\\?\\HID#VID_1050&PID_0407#2");

  const Clock::time_point start = Clock::now();
  first.reset();  // the caller is gone: its session ends
  ASSERT_TRUE(rig.keys.WaitRequests(3));
  EXPECT_LT(MsSince(start), 1000);
  rig.keys.Release();
  EXPECT_EQ(second.out.Wait(1).at(0).type, MessageType::kAuthenticateAnswer);
  EXPECT_EQ(otherKey.out.Wait(1).at(0).type, MessageType::kAuthenticateAnswer);
  second.session.End();
  otherKey.session.End();
  EXPECT_EQ(rig.queue.BusyKeys(), 0u);
}

TEST(ServiceSession, AWaitingCallerThatVanishesLeavesTheLineIntact) {
  Rig rig;
  rig.keys.hold = true;
  Caller first(rig);
  auto waiting = std::make_unique<Caller>(rig);
  Caller last(rig);
  EXPECT_TRUE(first.Send(AuthenticateBytes()));
  ASSERT_TRUE(rig.keys.WaitRequests(1));
  EXPECT_TRUE(waiting->Send(AuthenticateBytes()));
  EXPECT_TRUE(last.Send(AuthenticateBytes()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waiting.reset();
  rig.keys.Release();
  EXPECT_EQ(first.out.Wait(1).at(0).type, MessageType::kAuthenticateAnswer);
  EXPECT_EQ(last.out.Wait(1).at(0).type, MessageType::kAuthenticateAnswer);
  EXPECT_EQ(rig.keys.RequestCount(), 2u);
  last.session.End();
  EXPECT_EQ(rig.queue.BusyKeys(), 0u);
}

TEST(ExchangeQueue, OneLinePerKeyWhateverTheLetterCase) {
  struct Case {
    const char* name;
    std::u16string held;
    std::u16string other;
    bool sameKey;
  };
  const std::vector<Case> cases = {
      {"upper and lower case", u"\\\\?\\HID#VID_1050&PID_0120#1", u"\\\\?\\hid#vid_1050&pid_0120#1", true},
      {"the last letters of the alphabet", u"\\\\?\\HID#XYZ#A", u"\\\\?\\hid#xyz#a", true},
      {"another key", u"\\\\?\\HID#XYZ#1", u"\\\\?\\HID#XYZ#2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeQueue queue;
    AbortSignal never;
    ASSERT_TRUE(queue.Acquire(c.held, never));
    AbortSignal giveUp;
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      giveUp.Raise();
    });
    // The same key is busy: the caller waits until it gives up.
    EXPECT_EQ(queue.Acquire(c.other, giveUp), !c.sameKey);
    raiser.join();
    if (!c.sameKey) queue.Release(c.other);
    queue.Release(c.held);
    EXPECT_EQ(queue.BusyKeys(), 0u);
  }
}

TEST(ExchangeQueue, AnAbortRaisedBeforeTheTurnLeavesTheKeyIdle) {
  ExchangeQueue queue;
  AbortSignal raised;
  raised.Raise();
  EXPECT_FALSE(queue.Acquire(u"\\\\?\\HID#VID_1050&PID_0120#1", raised));
  EXPECT_EQ(queue.BusyKeys(), 0u);
  AbortSignal never;
  EXPECT_TRUE(queue.Acquire(u"\\\\?\\HID#VID_1050&PID_0120#1", never));
}
