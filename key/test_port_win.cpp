// Test builds only: a device path "\\.\pipe\<name>" reaches the software key
// through a relay serving a message-mode named pipe, one 65-byte report per
// message. Only the open differs from a real device; reads and writes are the
// same overlapped calls.
#include "key/win_device_port.h"

#include <cstdlib>

bool IsSoftKeyPipePath(const std::u16string& path) {
  static const char16_t kPrefix[] = u"\\\\.\\pipe\\";
  const size_t prefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (path.size() <= prefixLength) return false;
  for (size_t i = 0; i < prefixLength; ++i) {
    char16_t c = path[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

bool UseSoftKeyPipe(HANDLE pipe, DeviceCaps* caps) {
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return false;
  caps->inputReportByteLength = 65;
  caps->outputReportByteLength = 65;
  return true;
}

bool DirectKeyOpenDeniedForTest() {
  const char* value = std::getenv("OSTREL_TEST_DENY_DIRECT_KEY");
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}
