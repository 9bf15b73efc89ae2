// The key service seen as a device: a DevicePort that plays a U2FHID key
// towards HIDDevice and U2FDevice above it, and carries each U2F request to
// the service (key_service_protocol.h) instead of to a HID device. The
// session code above it is unchanged: it initialises a channel (answered
// here), sends APDUs (an AUTHENTICATE becomes an authenticate request for
// the opened path; a REGISTER becomes a register request, which the service
// refuses), and reads the key's status word and raw answer back, verifying
// the signature itself exactly as on the direct path. A refusal reaches the
// session as a U2FHID error packet.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "key/device_port.h"
#include "key/key_service_protocol.h"

// The byte stream to the service.
class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;
  // Connects; false (at once, without waiting for a service that is not
  // there) when the service cannot be reached.
  virtual bool Connect() = 0;
  virtual bool IsConnected() const = 0;
  // Sends all of `bytes`; false when the connection broke.
  virtual bool Send(const std::vector<uint8_t>& bytes) = 0;
  // Waits up to `timeoutMs` for bytes from the service and appends them to
  // `*bytes`. kFailed when the connection broke or was aborted.
  virtual ReadWait Receive(uint32_t timeoutMs, std::vector<uint8_t>* bytes) = 0;
  virtual void Close() = 0;
  // Any thread: ends the current and later waits at once, until ResetAbort.
  virtual void Abort() noexcept = 0;
  virtual void ResetAbort() noexcept = 0;
};

// The system's connection to the service's pipe (a connection that never
// connects where there is no service).
std::unique_ptr<ServiceConnection> MakeServicePipeConnection();

class ServicePort : public DevicePort {
 public:
  explicit ServicePort(std::unique_ptr<ServiceConnection> connection);

  bool Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) override;
  bool IsOpen() const override;
  void Close() override;
  bool ReadsCarryReportId() const override { return true; }
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;
  void Abort() noexcept override;
  void ResetAbort() noexcept override;

 private:
  using Report = std::vector<uint8_t>;  // report identifier 0 + 64-byte packet
  // A whole U2FHID message from the session.
  void Handle(uint32_t channel, uint8_t command, const std::vector<uint8_t>& payload);
  // A message from the service, turned into reports for the session.
  void Answer(const keyservice::Message& message);
  void QueueMessage(uint32_t channel, uint8_t command, const std::vector<uint8_t>& payload);
  void QueueError(uint32_t channel, uint8_t code);

  std::unique_ptr<ServiceConnection> connection_;
  std::u16string path_;
  bool open_ = false;

  // The message being written by the session.
  uint32_t writeChannel_ = 0;
  uint8_t writeCommand_ = 0;
  size_t writeExpected_ = 0;
  uint8_t writeSequence_ = 0;
  std::vector<uint8_t> writePayload_;

  uint32_t answerChannel_ = 0;   // where the service's answer goes
  bool answerPending_ = false;   // a request went to the service
  keyservice::MessageReader reader_;
  std::deque<Report> reports_;   // waiting to be read by the session

  // Guards the read buffer against Abort on another thread.
  std::mutex readLock_;
  uint8_t* readBuffer_ = nullptr;
  size_t readLength_ = 0;
  std::atomic<bool> aborted_{false};
};
