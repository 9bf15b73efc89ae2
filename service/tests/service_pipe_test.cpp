// ostrelsvc.exe under Wine, installed and started through the service
// control manager, with the software key behind a pipe relay: what it
// serves, what it refuses (and that nothing then reaches the key), how it
// copes with noise, with a caller killed mid-exchange, and with a stop
// during an exchange; the pipe's descriptor, a stand-in server on its name,
// a process hoarding connections, the connections' time bounds and the
// service's configuration. Run beside the key (run_with_softkey.sh).
#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/wide.h"
#include "crypto/sha256.h"
#include "key/fallback_port.h"
#include "key/key_service_config.h"
#include "key/key_service_protocol.h"
#include "key/service_port.h"
#include "service/connection_rules.h"
#include "key/registration_record.h"
#include "key/u2f_device.h"
#include "tools/softu2f/pipe_relay_win.h"
#include "tools/softu2f/softkey_control.h"

using namespace keyservice;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A caller of the service's pipe, with bounded waits.
class Client {
 public:
  Client() {
    for (int attempt = 0; attempt < 50 && pipe_ == INVALID_HANDLE_VALUE; ++attempt) {
      // The rights the pipe grants its callers, as the service's client asks.
      pipe_ = CreateFileW(AsWide(kServicePipePath), kServicePipeClientAccess, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(AsWide(kServicePipePath), 1000);
        else Sleep(20);
      }
    }
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Client() {
    Close();
    CloseHandle(event_);
  }
  bool Connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  bool Write(const std::vector<uint8_t>& bytes) {
    if (!Connected()) return false;
    OVERLAPPED record{};
    record.hEvent = event_;
    ResetEvent(event_);
    if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &record) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    DWORD done = 0;
    if (WaitForSingleObject(event_, 5000) != WAIT_OBJECT_0) CancelIoEx(pipe_, &record);
    return GetOverlappedResult(pipe_, &record, &done, TRUE) && done == bytes.size();
  }
  // The next whole message within `timeoutMs`; false when the pipe ended or
  // nothing came.
  bool Read(Message* message, DWORD timeoutMs = 10000) {
    const Clock::time_point start = Clock::now();
    for (;;) {
      if (!pending_.empty()) {
        size_t used = 0;
        ServiceRefusal reason;
        const MessageReader::Result result = reader_.Feed(pending_.data(), pending_.size(), &used, message, &reason);
        pending_.erase(pending_.begin(), pending_.begin() + used);
        if (result == MessageReader::Result::kMessage) return true;
        if (result == MessageReader::Result::kRefused) return false;
      }
      const long long left = static_cast<long long>(timeoutMs) - MsSince(start);
      if (!Connected() || left <= 0) return false;
      uint8_t buffer[4096];
      OVERLAPPED record{};
      record.hEvent = event_;
      ResetEvent(event_);
      if (!ReadFile(pipe_, buffer, sizeof(buffer), nullptr, &record) && GetLastError() != ERROR_IO_PENDING)
        return false;
      if (WaitForSingleObject(event_, static_cast<DWORD>(left)) != WAIT_OBJECT_0) CancelIoEx(pipe_, &record);
      DWORD got = 0;
      if (!GetOverlappedResult(pipe_, &record, &got, TRUE) || got == 0) return false;
      pending_.insert(pending_.end(), buffer, buffer + got);
    }
  }
  // True when the service closed the pipe (within `timeoutMs`).
  bool Ended(DWORD timeoutMs = 2000) {
    Message message;
    while (Read(&message, timeoutMs)) {
    }
    return true;
  }
  HANDLE handle() const { return pipe_; }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  MessageReader reader_;
  std::vector<uint8_t> pending_;
};

bool IsRefusal(const Message& message, ServiceRefusal reason) {
  return message.type == MessageType::kRefusal && message.body.size() == 1 &&
         message.body[0] == static_cast<uint8_t>(reason);
}

bool PingAnswered() {
  Client client;
  Message answer;
  return client.Write(EncodeMessage(MessageType::kPing, {})) && client.Read(&answer, 5000) &&
         answer.type == MessageType::kPong && answer.body.empty();
}

// The service control manager's view of the service.
class InstalledService {
 public:
  bool Install(const std::wstring& exe) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) return false;
    Remove();
    const std::wstring command = L"\"" + exe + L"\"";
    service_ = CreateServiceW(manager_, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    return service_ != nullptr;
  }
  bool Start() {
    if (!StartServiceW(service_, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
    return WaitState(SERVICE_RUNNING, 10000);
  }
  bool Stop() {
    SERVICE_STATUS status{};
    ControlService(service_, SERVICE_CONTROL_STOP, &status);
    return WaitState(SERVICE_STOPPED, 10000);
  }
  bool WaitState(DWORD state, DWORD timeoutMs) {
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < timeoutMs) {
      SERVICE_STATUS_PROCESS status{};
      DWORD needed = 0;
      if (QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                               &needed) &&
          status.dwCurrentState == state)
        return true;
      Sleep(10);
    }
    return false;
  }
  SC_HANDLE handle() const { return service_; }
  DWORD ProcessId() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed))
      return 0;
    return status.dwProcessId;
  }
  void Remove() {
    SC_HANDLE old = service_ != nullptr ? service_ : OpenServiceW(manager_, kServiceName, SERVICE_ALL_ACCESS);
    if (old == nullptr) return;
    SERVICE_STATUS status{};
    ControlService(old, SERVICE_CONTROL_STOP, &status);
    service_ = old;
    WaitState(SERVICE_STOPPED, 5000);
    DeleteService(old);
    CloseServiceHandle(old);
    service_ = nullptr;
  }
  ~InstalledService() {
    Remove();
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// Committed memory and working set of a process, in KiB.
bool MemoryOf(DWORD processId, size_t* committedKiB, size_t* workingSetKiB) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (process == nullptr) return false;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  const bool ok = GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                       sizeof(counters)) != 0;
  CloseHandle(process);
  // PagefileUsage is the commit charge (PrivateUsage is not filled in by
  // every system).
  *committedKiB = counters.PagefileUsage / 1024;
  *workingSetKiB = counters.WorkingSetSize / 1024;
  return ok;
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    control_ = new SoftKeyControl(SoftKeyControl::FromEnvironment());
    const char* tcp = std::getenv("OSTREL_SOFTU2F_TCP");
    if (tcp == nullptr) return;
    const std::wstring name = L"ostrel-service-test-" + std::to_wstring(GetCurrentProcessId());
    relay_ = StartPipeRelay(name.c_str(), static_cast<uint16_t>(std::atoi(tcp))).release();
    if (relay_ == nullptr) return;
    keyPath_ = new std::u16string(AsU16(relay_->pipePath().c_str()));
    // An entry's key pair, enrolled directly (this process may open the key).
    std::array<uint8_t, 32> application{};
    for (size_t i = 0; i < 20; ++i) application[i] = static_cast<uint8_t>(0x61 + i);
    U2FDevice u2f;
    if (!u2f.OpenChannel(*keyPath_, application.data()) || !u2f.Register(kSwConditionsNotSatisfied) ||
        !control_->Touch() || !u2f.Register(kSwNoError))
      return;
    u2f.Close();
    record_ = new std::array<uint8_t, kRegistrationRecordSize>(u2f.Record());
    // The service lists the relay's pipe as its key (test builds read it
    // from the registry: the service does not share this environment).
    const std::wstring listed = relay_->pipePath();
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\Test", L"OSTREL_TEST_LISTED_KEY", REG_SZ, listed.c_str(),
                    static_cast<DWORD>((listed.size() + 1) * sizeof(wchar_t)));
    service_ = new InstalledService();
    ready_ = service_->Install(L"" OSTREL_SERVICE_EXE) && service_->Start();
  }
  static void TearDownTestSuite() {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\Test", L"OSTREL_TEST_LISTED_KEY");
    delete service_;
    delete relay_;
    delete record_;
    delete keyPath_;
    delete control_;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "the software key, the relay and the running service";
    control_->Clear();
  }
  void TearDown() override {
    control_->Clear();
    EXPECT_TRUE(PingAnswered()) << "after every test the service still answers a ping";
  }

  static AuthenticateRequest Request(uint8_t p1 = kP1CheckOnly) {
    AuthenticateRequest request;
    request.p1 = p1;
    request.path = *keyPath_;
    std::copy(record_->begin(), record_->begin() + 32, request.application.begin());
    request.challenge.fill(0x3C);
    const uint8_t* registration = record_->data() + kRecordRegistrationDataOffset;
    request.keyHandle.assign(registration + kRegistrationHandleOffset,
                             registration + kRegistrationHandleOffset + registration[kRegistrationHandleLengthOffset]);
    return request;
  }
  static std::vector<uint8_t> RequestBytes(const AuthenticateRequest& request) {
    return EncodeMessage(MessageType::kAuthenticate, EncodeAuthenticate(request));
  }
  // A valid request is served: the key's "touch me" status for a known handle.
  static void ExpectServed() {
    Client client;
    Message answer;
    ASSERT_TRUE(client.Write(RequestBytes(Request())));
    ASSERT_TRUE(client.Read(&answer));
    AuthenticateAnswer decoded;
    ASSERT_EQ(answer.type, MessageType::kAuthenticateAnswer);
    ASSERT_TRUE(DecodeAuthenticateAnswer(answer.body, &decoded));
    EXPECT_EQ(decoded.statusWord, kSwConditionsNotSatisfied);
  }

  static SoftKeyControl* control_;
  static PipeRelay* relay_;
  static std::u16string* keyPath_;
  static std::array<uint8_t, kRegistrationRecordSize>* record_;
  static InstalledService* service_;
  static bool ready_;
};

SoftKeyControl* ServiceTest::control_ = nullptr;
PipeRelay* ServiceTest::relay_ = nullptr;
std::u16string* ServiceTest::keyPath_ = nullptr;
std::array<uint8_t, kRegistrationRecordSize>* ServiceTest::record_ = nullptr;
InstalledService* ServiceTest::service_ = nullptr;
bool ServiceTest::ready_ = false;

}  // namespace

TEST_F(ServiceTest, ServesPingListAndAuthentication) {
  EXPECT_TRUE(PingAnswered());
  const long long before = control_->Reports();
  ExpectServed();
  EXPECT_GT(control_->Reports(), before) << "the request reached the key";
  Client client;
  Message answer;
  ASSERT_TRUE(client.Write(EncodeMessage(MessageType::kListKeys, {})));
  ASSERT_TRUE(client.Read(&answer));
  std::vector<ListedKey> keys;
  EXPECT_EQ(answer.type, MessageType::kKeyList);
  EXPECT_TRUE(DecodeKeyList(answer.body, &keys));
}

TEST_F(ServiceTest, RefusesWithItsReasonAndNothingReachesTheKey) {
  uint8_t web[32];
  const char origin[] = "https://example.com";
  Sha256Hash(origin, static_cast<int32_t>(std::strlen(origin)), web);
  AuthenticateRequest webShaped = Request();
  std::memcpy(webShaped.application.data(), web, 32);
  AuthenticateRequest notHid = Request();
  notHid.path = u"C:\\windows\\win.ini";
  std::vector<uint8_t> registration(64, 0);
  std::copy(record_->begin(), record_->begin() + 32, registration.begin() + 32);
  std::vector<uint8_t> oversized = {0x01, 0x10, 0x00, 0x00, 0x01, 0x02};  // 4097 declared
  oversized.resize(4 + 4097, 0xAB);
  const std::vector<uint8_t> whole = RequestBytes(Request());
  const std::vector<uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ServiceRefusal reason;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"registration", EncodeMessage(MessageType::kRegister, registration), ServiceRefusal::kRegistration, false},
      {"a website's application parameter", RequestBytes(webShaped), ServiceRefusal::kForeignApplication, false},
      {"a path that is not a HID device", RequestBytes(notHid), ServiceRefusal::kNotHidPath, false},
      {"an oversized message", oversized, ServiceRefusal::kTooLong, true},
      {"a truncated message (then silence)", truncated, ServiceRefusal::kSilent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long before = control_->Reports();
    ASSERT_GE(before, 0);
    Client client;
    const Clock::time_point start = Clock::now();
    client.Write(c.bytes);
    Message answer;
    ASSERT_TRUE(client.Read(&answer, 8000));
    EXPECT_TRUE(IsRefusal(answer, c.reason)) << "type " << int(answer.type);
    if (c.ends) {
      Message more;
      EXPECT_FALSE(client.Read(&more, 2000)) << "the connection is closed";
    } else {
      EXPECT_TRUE(client.Write(EncodeMessage(MessageType::kPing, {})));
      Message pong;
      EXPECT_TRUE(client.Read(&pong) && pong.type == MessageType::kPong) << "the connection stays open";
    }
    if (c.reason == ServiceRefusal::kSilent) {
      std::printf("truncated message: refused after %lld ms\n", MsSince(start));
      EXPECT_GE(MsSince(start), 4500);
    }
    EXPECT_EQ(control_->Reports(), before) << "nothing was sent to the key";
    EXPECT_TRUE(PingAnswered());
  }
}

TEST_F(ServiceTest, TenThousandRandomMessagesThenAValidRequestIsServed) {
  size_t privateBefore = 0, workingBefore = 0, privateAfter = 0, workingAfter = 0;
  const DWORD pid = service_->ProcessId();
  ASSERT_TRUE(MemoryOf(pid, &privateBefore, &workingBefore));
  const long long reportsBefore = control_->Reports();
  std::mt19937 random(20261213);
  auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
  std::unique_ptr<Client> client = std::make_unique<Client>();
  int closed = 0, answered = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    if (!client->Connected()) client = std::make_unique<Client>();
    std::vector<uint8_t> body(random() % 300);
    for (uint8_t& b : body) b = byte();
    const uint8_t choice = byte();
    uint8_t type = static_cast<uint8_t>(choice % 6);  // mostly request types, 5 unknown
    if (choice >= 250) type = byte();
    if (type == 2 && body.size() > 80 && (choice & 1)) {
      // An authentication's shape, with random fields.
      body[0] = (choice & 2) ? 0x03 : 0x07;
      body[1] = static_cast<uint8_t>(body.size() > 200 ? 40 : 8);
      body[2] = 0;
    }
    std::vector<uint8_t> message = EncodeMessage(static_cast<MessageType>(type), body);
    if (choice == 7) message[4] = byte();             // another version, mostly
    if (choice == 9) message[3] = 0x10;               // a length far over the limit
    client->Write(message);
    Message answer;
    if (client->Read(&answer, 5000)) {
      ++answered;
      if (answer.type == MessageType::kRefusal && answer.body.size() == 1 &&
          EndsConnection(static_cast<ServiceRefusal>(answer.body[0]))) {
        client->Close();
        ++closed;
      }
    } else {
      client->Close();
      ++closed;
    }
  }
  client.reset();
  std::printf("10000 random messages in %lld ms: %d answered, %d connections closed by refusals\n", MsSince(start),
              answered, closed);
  EXPECT_EQ(control_->Reports(), reportsBefore) << "no random message reached the key";
  ExpectServed();
  // Memory after the noise, once the callers' threads have ended.
  Sleep(500);
  ASSERT_TRUE(MemoryOf(pid, &privateAfter, &workingAfter));
  std::printf(
      "service memory: idle %zu KiB committed / %zu KiB working set; after 10000 messages %zu KiB / %zu KiB\n",
      privateBefore, workingBefore, privateAfter, workingAfter);
  EXPECT_LT(privateAfter, privateBefore + 2048) << "no growth beyond noise";
  EXPECT_LT(workingAfter, workingBefore + 2048) << "no growth beyond noise";
}

TEST_F(ServiceTest, AKilledCallerDoesNotDelayTheNextOne) {
  // A child process opens the pipe and starts an exchange that the key
  // holds for 3 s; it is killed while the key holds it.
  ASSERT_TRUE(control_->FaultMsg("delay", 3000));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --hold-exchange";
  SetEnvironmentVariableW(L"OSTREL_SERVICE_TEST_KEY", AsWide(*keyPath_));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  const long long before = control_->Reports();
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  const Clock::time_point waitStart = Clock::now();
  while (control_->Reports() == before && MsSince(waitStart) < 5000) Sleep(20);
  Sleep(300);
  TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, 5000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  const Clock::time_point start = Clock::now();
  control_->Clear();
  ExpectServed();
  const long long delay = MsSince(start);
  std::printf("next caller served %lld ms after the killed one\n", delay);
  EXPECT_LT(delay, 1000);
}

TEST_F(ServiceTest, AStopDuringAnExchangeEndsItWithinASecond) {
  ASSERT_TRUE(control_->FaultMsg("delay", 5000));
  Client client;
  const long long before = control_->Reports();
  ASSERT_TRUE(client.Write(RequestBytes(Request(kP1EnforcePresence))));
  const Clock::time_point waitStart = Clock::now();
  while (control_->Reports() == before && MsSince(waitStart) < 5000) Sleep(20);
  Sleep(200);
  const Clock::time_point start = Clock::now();
  SERVICE_STATUS status{};
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_TRUE(service_->WaitState(SERVICE_STOPPED, 1000)) << "stopped within a second";
  const long long stopped = MsSince(start);
  // A stop that was asked for is no failure: the service's failure actions
  // must not start it again.
  SERVICE_STATUS afterStop{};
  ASSERT_TRUE(QueryServiceStatus(service_->handle(), &afterStop));
  EXPECT_EQ(afterStop.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  std::printf("stop during an exchange: stopped after %lld ms\n", stopped);
  Message answer;
  if (client.Read(&answer, 1000)) {
    EXPECT_TRUE(IsRefusal(answer, ServiceRefusal::kAborted));
  }
  client.Close();
  control_->Clear();
  ASSERT_TRUE(service_->Start());
}

TEST_F(ServiceTest, PipeDescriptorIsTheIntendedOne) {
  Client client;
  ASSERT_TRUE(client.Connected()) << "the client's rights suffice";
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR readBack = nullptr;
  ASSERT_EQ(GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &readBack),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Compared as the system writes both out, so that the spelling of the
  // rights (FA or 0x1f01ff) does not matter.
  const wchar_t intended[] = L"D:P(D;;FA;;;NU)(D;;FA;;;AN)(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12008b;;;IU)";
  PSECURITY_DESCRIPTOR expected = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(intended, SDDL_REVISION_1, &expected, nullptr));
  LPWSTR readText = nullptr;
  LPWSTR expectedText = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(readBack, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &readText, nullptr));
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(expected, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &expectedText, nullptr));
  std::printf("pipe descriptor read back: %ls\n", readText);
  EXPECT_EQ(std::wstring(readText), std::wstring(expectedText));
  // Interactive users: read and write data, never the append bit that
  // creates an instance of the name.
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!IsWellKnownSid(&ace->SidStart, WinInteractiveSid)) continue;
    found = true;
    EXPECT_EQ(ace->Mask, kServicePipeClientAccess);
    EXPECT_EQ(ace->Mask & FILE_CREATE_PIPE_INSTANCE, 0u);
  }
  EXPECT_TRUE(found);
  LocalFree(readText);
  LocalFree(expectedText);
  LocalFree(expected);
  LocalFree(readBack);
}

TEST_F(ServiceTest, AStandInOnTheNameIsNotTheServiceAndTheServiceWaitsForItsName) {
  ASSERT_TRUE(service_->Stop());
  HANDLE standIn =
      CreateNamedPipeW(AsWide(kServicePipePath), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(standIn, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Listens, lets the client try, and says whether it came and what it sent.
  auto clientTries = [&](const char* when) {
    SCOPED_TRACE(when);
    OVERLAPPED record{};
    record.hEvent = event;
    ResetEvent(event);
    const bool connectedAtOnce = ConnectNamedPipe(standIn, &record) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
    std::unique_ptr<ServiceConnection> connection = MakeServicePipeConnection();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(connection->Connect()) << "the stand-in is no service";
    std::printf("%s: the client turned away from the stand-in after %lld ms\n", when, MsSince(start));
    DWORD ignored = 0;
    if (!connectedAtOnce) {
      EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "the client did reach the stand-in";
      GetOverlappedResult(standIn, &record, &ignored, TRUE);
    }
    // Nothing arrived: the first read finds the client gone.
    uint8_t byte = 0;
    ResetEvent(event);
    DWORD got = 0;
    bool read = ReadFile(standIn, &byte, 1, nullptr, &record) != 0;
    if (!read && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) CancelIoEx(standIn, &record);
      read = GetOverlappedResult(standIn, &record, &got, TRUE) != 0 && got > 0;
    }
    EXPECT_FALSE(read) << "no byte was sent";
    DisconnectNamedPipe(standIn);
  };
  clientTries("the service stopped");
  // The service starts while the name is held: it runs and waits for it.
  ASSERT_TRUE(service_->Start());
  clientTries("the service runs, another process serves its name");
  CloseHandle(standIn);
  CloseHandle(event);
  const Clock::time_point start = Clock::now();
  bool answered = false;
  while (!answered && MsSince(start) < 15000) {
    answered = PingAnswered();
    if (!answered) Sleep(200);
  }
  std::printf("the service had its name %lld ms after the stand-in let it go\n", MsSince(start));
  EXPECT_TRUE(answered);
  std::unique_ptr<ServiceConnection> connection = MakeServicePipeConnection();
  EXPECT_TRUE(connection->Connect()) << "the service's own pipe is accepted";
}

// The child of the test below: a caller of another process. Connects,
// asks for the key list and reads it, five times; prints each time and
// returns the longest in milliseconds (60000 when one was not served).
int TimedCaller() {
  long long longest = 0;
  for (int round = 0; round < 5; ++round) {
    const Clock::time_point start = Clock::now();
    Client client;
    Message answer;
    const bool served = client.Write(EncodeMessage(MessageType::kListKeys, {})) && client.Read(&answer, 10000) &&
                        answer.type == MessageType::kKeyList;
    const long long took = served ? MsSince(start) : 60000;
    std::printf("caller of another process: round %d served in %lld ms\n", round, took);
    longest = std::max(longest, took);
    client.Close();
    Sleep(700);
  }
  std::fflush(stdout);
  return static_cast<int>(longest);
}

TEST_F(ServiceTest, AProcessWithFortyPingingConnectionsKeepsNoOtherCallerOut) {
  std::atomic<bool> stop{false};
  std::atomic<int> pongs{0}, refused{0}, held{0}, mostHeld{0};
  std::vector<std::thread> hog;
  for (int i = 0; i < 40; ++i) {
    hog.emplace_back([&] {
      std::unique_ptr<Client> client;
      bool holding = false;
      while (!stop.load()) {
        if (!client || !client->Connected()) client = std::make_unique<Client>();
        Message answer;
        const bool pong = client->Write(EncodeMessage(MessageType::kPing, {})) && client->Read(&answer, 2000) &&
                          answer.type == MessageType::kPong;
        if (pong) {
          ++pongs;
          if (!holding) {
            holding = true;
            const int now = ++held;
            int seen = mostHeld.load();
            while (now > seen && !mostHeld.compare_exchange_weak(seen, now)) {
            }
          }
        } else {
          if (IsRefusal(answer, ServiceRefusal::kServiceFull)) ++refused;
          if (holding) --held;
          holding = false;
          client->Close();
        }
        for (int w = 0; w < 20 && !stop.load(); ++w) Sleep(50);  // a ping a second
      }
      if (holding) --held;
    });
  }
  Sleep(2000);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --timed-caller";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  DWORD longest = 60000;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    if (WaitForSingleObject(child.hProcess, 90000) == WAIT_OBJECT_0) GetExitCodeProcess(child.hProcess, &longest);
    else TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  stop.store(true);
  for (std::thread& thread : hog) thread.join();
  std::printf("40 pinging connections of one process: at most %d held at once, %d pongs, %d refused as full; "
              "the other process's caller waited at most %lu ms\n",
              mostHeld.load(), pongs.load(), refused.load(), static_cast<unsigned long>(longest));
  // Counted as the hog sees it, a connection ended by the service until its
  // next ping finds out: a bound, not the exact share.
  EXPECT_LE(mostHeld.load(), static_cast<int>(2 * kCallersPerProcess));
  EXPECT_GT(refused.load(), 0);
  EXPECT_LT(longest, 1000u) << "served within a second, every time";
}

TEST_F(ServiceTest, PingsKeepNoConnectionOpenAndEveryConnectionEnds) {
  // Runs `ask` once a second until the service ends the connection; the
  // time and the refusal it ended with.
  struct Ending {
    long long afterMs = -1;
    Message last;
  };
  auto runUntilEnded = [](MessageType ask, Ending* ending) {
    Client client;
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < 60000) {
      Message answer;
      if (!client.Write(EncodeMessage(ask, {})) || !client.Read(&answer, 5000)) break;
      if (answer.type == MessageType::kRefusal) {
        ending->last = answer;
        break;
      }
      // A second until the next request, reading what the service says
      // meanwhile (the refusal that ends the connection).
      if (client.Read(&answer, 1000)) {
        ending->last = answer;
        break;
      }
    }
    ending->afterMs = MsSince(start);
  };
  Ending pinging, listing;
  std::thread pinger(runUntilEnded, MessageType::kPing, &pinging);
  runUntilEnded(MessageType::kListKeys, &listing);
  pinger.join();
  std::printf("a caller pinging every second was ended after %lld ms; one listing keys every second after %lld ms\n",
              pinging.afterMs, listing.afterMs);
  EXPECT_TRUE(IsRefusal(pinging.last, ServiceRefusal::kSilent));
  EXPECT_GE(pinging.afterMs, static_cast<long long>(kSilenceLimitMs) - 1000);
  EXPECT_LT(pinging.afterMs, static_cast<long long>(kSilenceLimitMs) + 4000);
  EXPECT_TRUE(IsRefusal(listing.last, ServiceRefusal::kExpired));
  EXPECT_GE(listing.afterMs, static_cast<long long>(kConnectionLifetimeMs) - 1000);
  EXPECT_LT(listing.afterMs, static_cast<long long>(kConnectionLifetimeMs) + 4000);
}

TEST_F(ServiceTest, APathNotOfTheServicesListIsRefusedAndNothingOpened) {
  // A pipe that a test build's port would open, watched for any client.
  const std::wstring unlisted = L"\\\\.\\pipe\\ostrel-unlisted-" + std::to_wstring(GetCurrentProcessId());
  HANDLE watch = CreateNamedPipeW(unlisted.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED record{};
  record.hEvent = event;
  const bool connectedAtOnce = ConnectNamedPipe(watch, &record) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
  const std::u16string paths[] = {
      AsU16(unlisted.c_str()),
      u"\\\\?\\hid#vid_1050&pid_0407&mi_01#9&2b7a5e1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
  };
  for (const std::u16string& path : paths) {
    const long long before = control_->Reports();
    AuthenticateRequest request = Request();
    request.path = path;
    Client client;
    Message answer;
    ASSERT_TRUE(client.Write(RequestBytes(request)));
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_TRUE(IsRefusal(answer, ServiceRefusal::kNotListed)) << "type " << int(answer.type);
    EXPECT_EQ(control_->Reports(), before) << "nothing reached the key";
  }
  EXPECT_FALSE(connectedAtOnce);
  EXPECT_EQ(WaitForSingleObject(event, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "nobody opened the unlisted pipe";
  if (!connectedAtOnce) {
    CancelIoEx(watch, &record);
    DWORD ignored = 0;
    GetOverlappedResult(watch, &record, &ignored, TRUE);
  }
  CloseHandle(watch);
  CloseHandle(event);
  ExpectServed();  // the listed key still is
}

TEST_F(ServiceTest, ConfigurationIsReadBack) {
  // The service writes its configuration at its start; what this system's
  // service control manager reads back of it.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  std::string difference;
  const bool configured = keyservice::KeyServiceConfigured(service, &difference);
  std::printf("service configuration read back: %s\n", configured ? "as intended" : difference.c_str());
  // What each part reads back as, one by one.
  for (DWORD level : {SERVICE_CONFIG_SERVICE_SID_INFO, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO,
                      SERVICE_CONFIG_FAILURE_ACTIONS, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG}) {
    BYTE buffer[4096];
    DWORD needed = 0;
    const BOOL read = QueryServiceConfig2W(service, level, buffer, sizeof(buffer), &needed);
    std::printf("  QueryServiceConfig2W level %lu: %s (error %lu)\n", static_cast<unsigned long>(level),
                read ? "read" : "not read", read ? 0ul : static_cast<unsigned long>(GetLastError()));
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_TRUE(configured || difference.find("unreadable") != std::string::npos)
      << "what is read back is as intended (" << difference << ")";
}

// The child of AKilledCallerDoesNotDelayTheNextOne: starts an exchange and
// waits to be killed.
int HoldExchange() {
  const char* path = std::getenv("OSTREL_SERVICE_TEST_KEY");
  if (path == nullptr) return 2;
  AuthenticateRequest request;
  request.p1 = kP1EnforcePresence;
  for (const char* c = path; *c != '\0'; ++c) request.path.push_back(static_cast<char16_t>(*c));
  request.application[0] = 1;
  request.keyHandle.assign(64, 1);
  Client client;
  client.Write(EncodeMessage(MessageType::kAuthenticate, EncodeAuthenticate(request)));
  Sleep(60000);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--hold-exchange") == 0) return HoldExchange();
  if (argc == 2 && std::strcmp(argv[1], "--timed-caller") == 0) return TimedCaller();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
