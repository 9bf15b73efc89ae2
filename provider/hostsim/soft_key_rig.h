// The software key as the logon-host simulation uses it: reached through a
// named pipe relay (test device port), enrolled for entries of the users
// files, "plugged in" and "pulled" by listing it or not in discovery
// (OSTREL_SOFTU2F_DEVICE, read by the test build's HID enumeration), and
// touched through its control port.
#pragma once

#include <memory>
#include <string>

#include "store/credential_kind.h"
#include "tools/softu2f/pipe_relay_win.h"
#include "tools/softu2f/softkey_control.h"

namespace hostsim {

class SoftKeyRig {
 public:
  SoftKeyRig();

  // Starts the relay under `pipeName` (bare name or full pipe path) towards
  // the key of run_with_softkey.sh. False, with a reason printed, when there
  // is no key or the pipe cannot be made.
  bool Start(const std::wstring& pipeName);

  // Registers a new key pair for `user` and adds the entry to the users
  // file of `kind`. With `foreignHandle` the stored key handle is one this
  // key does not know, as if another key had been enrolled.
  bool Enrol(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
             const std::u16string& password, bool foreignHandle = false);

  void PlugIn();
  void Pull();
  bool Touch() { return control_.Touch(); }
  SoftKeyControl& control() { return control_; }
  const std::u16string& path() const { return path_; }

 private:
  std::unique_ptr<PipeRelay> relay_;
  SoftKeyControl control_;
  std::u16string path_;
};

}  // namespace hostsim
