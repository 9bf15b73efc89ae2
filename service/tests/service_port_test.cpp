// The key library's way to the key service, end to end in one process: the
// unchanged U2F session code over the service port, the service's session
// on the other side of an in-memory connection, and keys that record what
// reaches them. Also the choice between the direct open and the service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "key/device_path.h"
#include "key/fallback_port.h"
#include "key/registration_record.h"
#include "key/service_port.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"
#include "service/service_session.h"
#include "service/tests/fake_key_access.h"

using namespace keyservice;
using Clock = std::chrono::steady_clock;

namespace {

bool AcceptHid(const std::u16string& path) noexcept { return IsHidInterfacePath(path); }

const std::u16string kKeyPath = u"\\\\?\\HID#VID_1050&PID_0120#7&1";

// A connection that hands bytes straight to a service session.
class InProcessConnection : public ServiceConnection {
 public:
  InProcessConnection(FakeKeyAccess& keys, ExchangeQueue& queue, bool serviceRuns)
      : keys_(keys), queue_(queue), serviceRuns_(serviceRuns) {}
  ~InProcessConnection() override { Close(); }

  bool Connect() override {
    ++connects;
    if (!serviceRuns_) return false;
    session_ = std::make_unique<ServiceSession>(keys_, queue_, inbox_, &AcceptHid);
    return true;
  }
  bool IsConnected() const override { return session_ != nullptr; }
  bool Send(const std::vector<uint8_t>& bytes) override {
    return session_ != nullptr && session_->Received(bytes.data(), bytes.size());
  }
  ReadWait Receive(uint32_t timeoutMs, std::vector<uint8_t>* bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return aborted_ || !inbound_.empty(); });
    if (aborted_ || session_ == nullptr) return ReadWait::kFailed;
    if (inbound_.empty()) return ReadWait::kTimeout;
    bytes->insert(bytes->end(), inbound_.begin(), inbound_.end());
    inbound_.clear();
    return ReadWait::kDone;
  }
  void Close() override {
    session_.reset();  // the service sees the caller go
    std::lock_guard<std::mutex> lock(mutex_);
    inbound_.clear();
  }
  void Abort() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }
  void ResetAbort() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = false;
  }
  // The service ends the connection (its lifetime is over, say).
  void EndedByService() { session_.reset(); }
  // Bytes from the service that no request asked for.
  void Unsolicited(const std::vector<uint8_t>& bytes) { inbox_.Send(bytes); }
  int connects = 0;

 private:
  // The service's side: what the session sends arrives here.
  struct Inbox : SessionOutput {
    explicit Inbox(InProcessConnection& owner) : owner(owner) {}
    bool Send(const std::vector<uint8_t>& message) override {
      std::lock_guard<std::mutex> lock(owner.mutex_);
      owner.inbound_.insert(owner.inbound_.end(), message.begin(), message.end());
      owner.changed_.notify_all();
      return true;
    }
    InProcessConnection& owner;
  };

  FakeKeyAccess& keys_;
  ExchangeQueue& queue_;
  bool serviceRuns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> inbound_;
  bool aborted_ = false;
  Inbox inbox_{*this};
  std::unique_ptr<ServiceSession> session_;  // last: it ends before the rest goes
};

// A direct port whose opens always fail, refused or not.
class FailingPort : public DevicePort {
 public:
  explicit FailingPort(bool denied) : denied_(denied) {}
  bool Open(const std::u16string&, DeviceCaps*, bool*) override { return false; }
  bool OpenWasDenied() const override { return denied_; }
  bool IsOpen() const override { return false; }
  void Close() override {}
  bool ReadsCarryReportId() const override { return true; }
  bool StartRead(uint8_t*, size_t) override { return false; }
  ReadWait AwaitRead(uint32_t, size_t*) override { return ReadWait::kFailed; }
  size_t Write(const uint8_t*, size_t) override { return 0; }

 private:
  bool denied_;
};

// A registration record with an entry's application parameter and a
// 64-byte key handle.
std::array<uint8_t, kRegistrationRecordSize> Record() {
  std::array<uint8_t, kRegistrationRecordSize> record{};
  for (size_t i = 0; i < 20; ++i) record[i] = static_cast<uint8_t>(0x30 + i);
  uint8_t* registration = record.data() + kRecordRegistrationDataOffset;
  registration[0] = 0x05;
  registration[kRegistrationHandleLengthOffset] = 64;
  for (size_t i = 0; i < 64; ++i) registration[kRegistrationHandleOffset + i] = static_cast<uint8_t>(i * 3);
  return record;
}

struct Rig {
  FakeKeyAccess keys;
  ExchangeQueue queue;
  InProcessConnection* connection = nullptr;
  std::unique_ptr<U2FDevice> device;

  explicit Rig(bool serviceRuns = true) {
    auto owned = std::make_unique<InProcessConnection>(keys, queue, serviceRuns);
    connection = owned.get();
    device = std::make_unique<U2FDevice>(std::make_unique<ServicePort>(std::move(owned)));
  }
  bool Open() {
    const std::array<uint8_t, kRegistrationRecordSize> record = Record();
    static const uint8_t kZero[32] = {};
    return device->OpenChannel(kKeyPath, kZero, record.data());
  }
};

// The port driven packet by packet, as the session code drives it.
struct PortRig {
  FakeKeyAccess keys;
  ExchangeQueue queue;
  InProcessConnection* connection = nullptr;
  std::unique_ptr<ServicePort> port;

  PortRig() {
    auto owned = std::make_unique<InProcessConnection>(keys, queue, true);
    connection = owned.get();
    port = std::make_unique<ServicePort>(std::move(owned));
  }
  bool Open() {
    DeviceCaps caps;
    bool known = false;
    return port->Open(kKeyPath, &caps, &known);
  }
  // One packet: an initialisation packet when `commandOrSequence` has its
  // top bit set (then `length` is the message's), else a continuation.
  void Packet(uint8_t commandOrSequence, size_t length, const uint8_t* data, size_t count) {
    std::vector<uint8_t> report(kHidReportSize, 0);
    uint8_t* packet = report.data() + 1;
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(channel >> (24 - 8 * i));
    packet[4] = commandOrSequence;
    size_t at = 5;
    if (commandOrSequence & 0x80) {
      packet[5] = static_cast<uint8_t>(length >> 8);
      packet[6] = static_cast<uint8_t>(length);
      at = 7;
    }
    if (count > 0) std::memcpy(packet + at, data, count);
    ASSERT_EQ(port->Write(report.data(), report.size()), report.size());
  }
  // A whole message, split into packets in order.
  void Send(uint8_t command, const std::vector<uint8_t>& payload) {
    size_t at = std::min(payload.size(), kInitPayloadMax);
    Packet(command, payload.size(), payload.data(), at);
    for (uint8_t sequence = 0; at < payload.size(); ++sequence) {
      const size_t take = std::min(payload.size() - at, kContPayloadMax);
      Packet(sequence, 0, payload.data() + at, take);
      at += take;
    }
  }
  // The next packet the port has for the session.
  ReadWait Read(uint32_t timeoutMs, std::vector<uint8_t>* packet) {
    std::vector<uint8_t> report(kHidReportSize, 0);
    size_t count = 0;
    if (!port->StartRead(report.data(), report.size())) return ReadWait::kFailed;
    const ReadWait waited = port->AwaitRead(timeoutMs, &count);
    if (waited == ReadWait::kDone) packet->assign(report.begin() + 1, report.begin() + count);
    return waited;
  }
  // Asks for a channel, as the session's first message does.
  void Init() {
    channel = 0xFFFFFFFF;
    Send(kU2fHidInit, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> packet;
    ASSERT_EQ(Read(1000, &packet), ReadWait::kDone);
    ASSERT_EQ(packet[4], kU2fHidInit);
    channel = ChannelOf(packet.data() + 15);
  }
  static uint32_t ChannelOf(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  }
  uint32_t channel = 0xFFFFFFFF;
};

// An AUTHENTICATE APDU (extended length) with an entry's application
// parameter and a key handle of `handleLength` bytes.
std::vector<uint8_t> AuthenticateApdu(uint8_t handleLength) {
  const size_t dataLength = 65 + handleLength;
  std::vector<uint8_t> apdu = {0x00, kInsAuthenticate, kP1EnforcePresence, 0x00, 0x00,
                               static_cast<uint8_t>(dataLength >> 8), static_cast<uint8_t>(dataLength)};
  apdu.resize(apdu.size() + 32, 0x5C);  // challenge
  for (uint8_t i = 0; i < 32; ++i) apdu.push_back(i < 20 ? static_cast<uint8_t>(0x30 + i) : 0);  // application
  apdu.push_back(handleLength);
  apdu.resize(apdu.size() + handleLength, 0x11);
  return apdu;
}

// The status word at the end of a U2FHID_MSG answer in one packet.
uint16_t StatusWord(const std::vector<uint8_t>& packet) {
  if (packet.size() < 7 || packet[4] != kU2fHidMsg) return 0;
  const size_t length = (static_cast<size_t>(packet[5]) << 8) | packet[6];
  if (length < 2 || 7 + length > packet.size()) return 0;
  return static_cast<uint16_t>((packet[7 + length - 2] << 8) | packet[7 + length - 1]);
}

}  // namespace

TEST(ServicePortPackets, MessagesAreJoinedOnlyFromPacketsInTurn) {
  PortRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Init();
  const std::vector<uint8_t> apdu = AuthenticateApdu(64);
  ASSERT_GT(apdu.size(), kInitPayloadMax + kContPayloadMax);
  // The first continuation says sequence 1 instead of 0: the message is
  // dropped, and so is what follows it.
  rig.Packet(kU2fHidMsg, apdu.size(), apdu.data(), kInitPayloadMax);
  rig.Packet(1, 0, apdu.data() + kInitPayloadMax, kContPayloadMax);
  rig.Packet(2, 0, apdu.data() + kInitPayloadMax + kContPayloadMax, apdu.size() - kInitPayloadMax - kContPayloadMax);
  std::vector<uint8_t> packet;
  EXPECT_EQ(rig.Read(200, &packet), ReadWait::kTimeout);
  EXPECT_EQ(rig.keys.RequestCount(), 0u);
  // In turn, the same request reaches the key.
  rig.Send(kU2fHidMsg, apdu);
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6985);
  EXPECT_EQ(rig.keys.RequestCount(), 1u);
}

TEST(ServicePortPackets, AnEmptyKeyHandleIsAWrongLength) {
  PortRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Init();
  rig.Send(kU2fHidMsg, AuthenticateApdu(0));
  std::vector<uint8_t> packet;
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6700);
  EXPECT_EQ(rig.keys.RequestCount(), 0u);
  // The connection to the service is still there.
  rig.Send(kU2fHidMsg, AuthenticateApdu(64));
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6985);
}

TEST(ServicePortPackets, AMessageWithoutPayloadIsAnswered) {
  struct Case {
    const char* name;
    uint8_t command;
    uint8_t answerCommand;
    std::vector<uint8_t> answer;  // the answer's payload
  };
  const std::vector<Case> cases = {
      {"an empty APDU", kU2fHidMsg, kU2fHidMsg, {0x67, 0x00}},
      {"an empty channel request", kU2fHidInit, kU2fHidError, {0x03}},
      {"an empty ping", 0x81, kU2fHidError, {0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Init();
    rig.Send(c.command, {});
    std::vector<uint8_t> packet;
    ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
    EXPECT_EQ(packet[4], c.answerCommand);
    ASSERT_EQ(packet[6], c.answer.size());
    EXPECT_TRUE(std::equal(c.answer.begin(), c.answer.end(), packet.begin() + 7));
  }
}

TEST(ServicePortPackets, AMessageNobodyAskedForIsNotTheNextAnswer) {
  PortRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Init();
  std::vector<uint8_t> packet;
  rig.Send(kU2fHidMsg, AuthenticateApdu(64));
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6985);
  // A late answer (an abort's, say) after the exchange ended.
  rig.connection->Unsolicited(EncodeMessage(MessageType::kAbortAnswer, {}));
  EXPECT_EQ(rig.Read(200, &packet), ReadWait::kTimeout);
  rig.keys.answer = {0x6A80, {}};
  rig.Send(kU2fHidMsg, AuthenticateApdu(64));
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6A80);
}

TEST(ServicePortPackets, AReopenedPortForgetsABrokenMessage) {
  PortRig rig;
  ASSERT_TRUE(rig.Open());
  rig.Init();
  // A header with a version no service speaks breaks the stream.
  rig.connection->Unsolicited({8, 0, 0, 0, 9, 0});
  std::vector<uint8_t> packet;
  EXPECT_EQ(rig.Read(2000, &packet), ReadWait::kFailed);
  rig.port->Close();
  ASSERT_TRUE(rig.Open());
  rig.Init();
  rig.Send(kU2fHidMsg, AuthenticateApdu(64));
  ASSERT_EQ(rig.Read(2000, &packet), ReadWait::kDone);
  EXPECT_EQ(StatusWord(packet), 0x6985);
}

TEST(ServicePort, TheSessionCodeAuthenticatesThroughTheService) {
  Rig rig;
  ASSERT_TRUE(rig.Open()) << "the channel is answered by the port";
  EXPECT_EQ(rig.device->Authenticate(kSwConditionsNotSatisfied), 1u);
  ASSERT_EQ(rig.keys.RequestCount(), 1u);
  const AuthenticateRequest& sent = rig.keys.requests[0];
  const std::array<uint8_t, kRegistrationRecordSize> record = Record();
  EXPECT_EQ(sent.path, kKeyPath);
  EXPECT_EQ(sent.p1, kP1EnforcePresence);
  EXPECT_TRUE(std::equal(sent.application.begin(), sent.application.end(), record.begin()));
  EXPECT_EQ(sent.challenge, rig.device->challenge);
  ASSERT_EQ(sent.keyHandle.size(), 64u);
  EXPECT_TRUE(std::equal(sent.keyHandle.begin(), sent.keyHandle.end(),
                         record.begin() + kRecordRegistrationDataOffset + kRegistrationHandleOffset));
  // An answer that does not verify is not taken, exactly as on the direct path.
  rig.keys.answer = {0x9000, std::vector<uint8_t>(75, 0x01)};
  EXPECT_EQ(rig.device->Authenticate(kSwNoError), 0u);
  EXPECT_EQ(rig.keys.RequestCount(), 2u);
}

TEST(ServicePort, RegistrationIsRefusedWithoutReachingTheKey) {
  Rig rig;
  ASSERT_TRUE(rig.Open());
  EXPECT_FALSE(rig.device->Register(kSwConditionsNotSatisfied));
  EXPECT_FALSE(rig.device->Register(kSwNoError));
  EXPECT_EQ(rig.keys.RequestCount(), 0u);
  // The connection stays usable after a refusal.
  EXPECT_EQ(rig.device->Authenticate(kSwConditionsNotSatisfied), 1u);
}

TEST(ServicePort, AbortEndsAWaitingExchangeAndClosingEndsItInTheService) {
  Rig rig;
  rig.keys.hold = true;
  ASSERT_TRUE(rig.Open());
  uint32_t result = 99;
  std::thread exchange([&] { result = rig.device->Authenticate(kSwNoError); });
  ASSERT_TRUE(rig.keys.WaitRequests(1));
  const Clock::time_point start = Clock::now();
  rig.device->channel.Abort();
  exchange.join();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
  EXPECT_EQ(result, 0u);
  rig.device->Close();
  EXPECT_EQ(rig.keys.Running(), 0) << "the service aborted the exchange of a caller that went";
  EXPECT_EQ(rig.queue.BusyKeys(), 0u);
}

TEST(ServicePort, ARequestAfterTheServiceEndedTheConnectionGoesOnANewOne) {
  Rig rig;
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(rig.device->Authenticate(kSwConditionsNotSatisfied), 1u);
  EXPECT_EQ(rig.connection->connects, 1);
  rig.connection->EndedByService();
  EXPECT_EQ(rig.device->Authenticate(kSwConditionsNotSatisfied), 1u) << "the open device keeps working";
  EXPECT_EQ(rig.connection->connects, 2);
  EXPECT_EQ(rig.keys.RequestCount(), 2u);
}

TEST(ServicePort, NoServiceMeansTheKeyDoesNotOpen) {
  Rig rig(false);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(rig.Open());
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 100);
}

TEST(FallbackDevicePort, OnlyADeniedOpenGoesThroughTheService) {
  for (bool denied : {false, true}) {
    SCOPED_TRACE(denied);
    ForgetDirectKeyAccessDenied();
    FakeKeyAccess keys;
    ExchangeQueue queue;
    auto connection = std::make_unique<InProcessConnection>(keys, queue, true);
    InProcessConnection* seen = connection.get();
    auto port = std::make_unique<FallbackDevicePort>(std::make_unique<FailingPort>(denied),
                                                     std::make_unique<ServicePort>(std::move(connection)));
    FallbackDevicePort* fallback = port.get();
    HIDDevice device(std::move(port));
    device.SetPath(kKeyPath);
    EXPECT_EQ(device.Open(), denied ? 1 : 0);
    EXPECT_EQ(seen->connects, denied ? 1 : 0);
    EXPECT_EQ(fallback->ThroughService(), denied);
    EXPECT_EQ(DirectKeyAccessDenied(), denied);
  }
  ForgetDirectKeyAccessDenied();
}

TEST(FallbackDevicePort, AfterADenialTheServicesListChoosesTheKey) {
  ForgetDirectKeyAccessDenied();
  const std::vector<RawHidDevice> serviceSees = {{0x1050, 0x0120, kKeyPath}};
  const auto noPreference = [] { return std::u16string(); };
  int asked = 0;
  const ServiceKeyLister lister = [&] {
    ++asked;
    return serviceSees;
  };
  FindReachableKeyPath(noPreference, lister);
  EXPECT_EQ(asked, 0) << "the service is not asked while the key opens directly";
  NoteDirectKeyAccessDenied();
  EXPECT_EQ(FindReachableKeyPath(noPreference, lister), kKeyPath);
  EXPECT_EQ(FindReachableKeyPath(noPreference, [] { return std::vector<RawHidDevice>(); }), u"")
      << "a service that sees no key (or is stopped) shows no key";
  ForgetDirectKeyAccessDenied();
}
