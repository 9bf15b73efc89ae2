// The key's U2F HID side: collects 64-byte reports into requests per
// channel, allocates channels on INIT, hands MSG payloads to the applet and
// cuts answers back into reports, bent by any armed fault.
//
// Time is passed in by the caller (monotonic milliseconds), so the device
// has no clock or socket of its own: the server feeds it reports and
// collects the reports that are due.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "tools/softu2f/ctap2_applet.h"
#include "tools/softu2f/fault_plan.h"
#include "tools/softu2f/u2f_applet.h"
#include "tools/softu2f/u2f_wire.h"

namespace softu2f {

using Report = std::array<uint8_t, kReportSize>;

class U2fHidDevice {
 public:
  U2fHidDevice(U2fApplet* applet, FaultPlan* faults) : applet_(applet), faults_(faults) {}

  // Takes one report from the host.
  void OnReport(const Report& report, int64_t nowMs);
  // Runs timers: a request left incomplete too long is dropped with
  // ERROR message-timeout.
  void OnTimer(int64_t nowMs);
  // Earliest time at which OnTimer or PopDue has work, or -1 for none.
  int64_t NextDeadline() const;
  // Moves the next report that is due at `nowMs` to `out`; false if none.
  bool PopDue(int64_t nowMs, Report* out);
  // The host side went away: drops a partial request and unsent answers.
  // Channels stay allocated.
  void DropTransfer();
  // Every MSG answer from now on is preceded by `count` KEEPALIVE packets
  // (status 1, processing), `intervalMs` apart, the answer `intervalMs`
  // after the last of them, as a key that also speaks CTAP2 does while it
  // works. A count of 0 turns this off.
  void SetKeepalives(int count, int64_t intervalMs) {
    keepalives_ = count;
    keepaliveIntervalMs_ = intervalMs;
  }

  // The CTAP2 side; without one (or with it switched off) CBOR requests
  // get ERROR invalid command.
  void SetCtap2(Ctap2Applet* ctap2) { ctap2_ = ctap2; }
  // The user touched the key: a CTAP2 request waiting for it goes on.
  void Touch(int64_t nowMs);
  void ClearTouch() { touched_ = false; }

  static constexpr int64_t kRequestTimeoutMs = 3000;
  // A CTAP2 request waiting for a touch: KEEPALIVE this often, and
  // USER_ACTION_TIMEOUT after this long.
  static constexpr int64_t kKeepaliveIntervalMs = 100;
  static constexpr int64_t kTouchTimeoutMs = 25000;

 private:
  struct Assembly {
    bool active = false;
    uint32_t channel = 0;
    uint8_t command = 0;
    size_t length = 0;
    uint8_t nextSequence = 0;
    int64_t deadline = 0;
    Bytes data;
  };

  void Dispatch(uint32_t channel, uint8_t command, const Bytes& payload, int64_t nowMs);
  Bytes InitAnswer(uint32_t channel, const Bytes& nonce);
  void SendError(uint32_t channel, uint8_t code, int64_t nowMs);
  void Emit(uint32_t channel, uint8_t command, const Bytes& payload,
            const std::vector<Fault>& faults, int64_t nowMs);
  // Cuts a message into packets: the initialisation packet declares
  // `declaredLength`; continuation numbers start at `firstSequence`; at most
  // `maxPackets` packets are queued (0 = all).
  void Frame(uint32_t channel, uint8_t command, const Bytes& payload, size_t declaredLength,
             uint8_t firstSequence, size_t maxPackets, int64_t dueMs);

  // A CTAP2 request held until the touch.
  struct Waiting {
    bool active = false;
    uint32_t channel = 0;
    Bytes request;
    std::vector<Fault> faults;
    int64_t nextKeepalive = 0;
    int64_t deadline = 0;
  };
  void RunCtap2(uint32_t channel, const Bytes& request, const std::vector<Fault>& faults,
                int64_t nowMs);
  uint8_t Capabilities() const;

  U2fApplet* applet_;
  FaultPlan* faults_;
  Ctap2Applet* ctap2_ = nullptr;
  Waiting waiting_;
  bool touched_ = false;
  Assembly assembly_;
  std::set<uint32_t> channels_;
  uint32_t nextChannel_ = 0x5EC0A001;
  struct Pending {
    int64_t dueMs;
    Report report;
  };
  std::deque<Pending> outbox_;
  int keepalives_ = 0;
  int64_t keepaliveIntervalMs_ = 0;
};

}  // namespace softu2f
