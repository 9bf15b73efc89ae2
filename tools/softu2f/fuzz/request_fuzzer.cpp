// Arbitrary report streams from a host into the key's framing and message
// handling: nothing a host sends may crash the key or make it answer with
// more packets than the requests can call for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/softu2f/ctap2_applet.h"
#include "tools/softu2f/fault_plan.h"
#include "tools/softu2f/u2f_applet.h"
#include "tools/softu2f/u2fhid_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Key material is made once; each input gets a fresh framing state.
  static softu2f::U2fApplet* applet = new softu2f::U2fApplet();
  softu2f::FaultPlan faults;
  static softu2f::Ctap2Applet* ctap2 = new softu2f::Ctap2Applet();
  softu2f::U2fHidDevice device(applet, &faults);
  device.SetCtap2(ctap2);
  applet->ClearPresence();
  if (size == 0) return 0;
  // First byte: bit 0 gives presence, bits 1-7 pick a fault to arm.
  if (data[0] & 1) {
    applet->Touch();
    device.Touch(0);
  }
  static const char* const kFaults[] = {"other-channel-first", "bad-sequence", "stop-mid-answer",
                                        "one-byte-answer", "declared-length-too-big"};
  const size_t pick = data[0] >> 1;
  if (pick < sizeof kFaults / sizeof kFaults[0]) {
    std::string error;
    if (auto fault = softu2f::ParseFault(kFaults[pick], "", false, &error)) faults.Arm(*fault);
  }
  ++data;
  --size;

  // The rest: 64-byte reports; the first report's channel is used as given,
  // so a seed can INIT and then talk on the channel it was given.
  int64_t now = 0;
  softu2f::Report out;
  for (size_t offset = 0; offset + softu2f::kReportSize <= size; offset += softu2f::kReportSize) {
    softu2f::Report report;
    std::memcpy(report.data(), data + offset, softu2f::kReportSize);
    device.OnReport(report, now);
    now += 10;
    device.OnTimer(now);
    // No answer may hold more packets than the largest message has.
    size_t packets = 0;
    while (device.PopDue(now, &out)) ++packets;
    if (packets > 3 * 129) std::abort();
  }
  device.OnTimer(now + softu2f::U2fHidDevice::kRequestTimeoutMs);
  while (device.PopDue(INT64_MAX, &out)) {
  }
  return 0;
}
