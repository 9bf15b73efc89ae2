// The software U2F key as a test fixture: starts it (Linux: a child process;
// Windows under Wine: through the named pipe relay to the key that
// run_with_softkey.sh started beside Wine) and gives the device path that
// reaches it through the test device port, and its control channel.
#pragma once

#include <memory>
#include <string>

#include "tools/softu2f/softkey_control.h"

#ifdef _WIN32
#include "tools/softu2f/pipe_relay_win.h"
#else
#include "tools/softu2f/softkey_process.h"
#endif

namespace testsupport {

class SoftKey {
 public:
  // Starts or reaches the key and clears its state. ready() tells whether it
  // worked; why() says what went wrong (for a skip message).
  SoftKey();
  ~SoftKey();
  SoftKey(const SoftKey&) = delete;
  SoftKey& operator=(const SoftKey&) = delete;

  bool ready() const { return !path_.empty(); }
  const std::string& why() const { return why_; }
  // The device path to open the key with.
  const std::u16string& path() const { return path_; }
  std::string PathUtf8() const;
  SoftKeyControl& control() { return *control_; }

 private:
#ifdef _WIN32
  std::unique_ptr<PipeRelay> relay_;
#else
  std::unique_ptr<SoftKeyProcess> process_;
#endif
  std::unique_ptr<SoftKeyControl> control_;
  std::u16string path_;
  std::string why_;
};

}  // namespace testsupport
