// Arbitrary packet streams from a hostile device: the first two bytes choose
// how the device behaves, the rest is cut into reports that arrive one after
// another. Drives channel initialisation and one exchange over the scripted
// device; nothing may crash, read out of bounds or loop without end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "key/hid_device.h"
#include "key/tests/scripted_port.h"
#include "key/u2f_hid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t reportSize = 1 + data[1] % 80;  // short, exact and long reports
  data += 2;
  size -= 2;

  auto device = std::make_shared<ScriptedDevice>();
  device->readsCarryReportId = (mode & 1) != 0;
  for (size_t offset = 0; offset < size; offset += reportSize) {
    const size_t n = size - offset < reportSize ? size - offset : reportSize;
    device->SendRaw(std::vector<uint8_t>(data + offset, data + offset + n), mode >> 4);
  }
  HIDDevice hid(MakeScriptedPort(device));
  hid.SetPath(u"fuzz");
  if (hid.Open() != 1) return 0;

  if (mode & 2) {
    // INIT first: make the first queued report answer it when asked to.
    device->onWrite = [](ScriptedDevice& d, const std::vector<uint8_t>& report) {
      if (d.writes.size() != 1 || d.inbound.empty() || report.size() < 16) return;
      std::vector<uint8_t>& first = d.inbound.front().bytes;
      const size_t skip = d.readsCarryReportId ? 1 : 0;
      if (first.size() >= skip + 15) std::memcpy(first.data() + skip + 7, report.data() + 8, 8);
    };
    InitChannel(hid);
  } else {
    hid.channelId = 0x01020304;
  }
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const uint8_t request[65] = {0};
  if (mode & 4) {
    uint8_t command = 0;
    ReceiveFrames(hid, &command, buffer);
  } else {
    Exchange(hid, 0x02, 0x03, request, sizeof(request), buffer, &answerLength);
    if (answerLength > buffer.size()) __builtin_trap();
  }
  return 0;
}
