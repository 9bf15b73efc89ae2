// The key service as the logon-host simulation uses it: installed and
// started through the service control manager from the build's
// ostrelsvc.exe, shown the software key (which it reaches through the
// relay's pipe), stopped, and removed again when the rig goes.
#pragma once

#include <string>

namespace hostsim {

class ServiceRig {
 public:
  ~ServiceRig();
  // Installs (replacing an earlier installation) and starts the service
  // from `exe`. False, with a reason printed, when it does not run.
  bool Start(const std::wstring& exe);
  // Stops it and waits until it has stopped.
  bool Stop();
  // Lets the service list the key at `path` (empty: no key).
  static void ShowKey(const std::u16string& path);

 private:
  bool installed_ = false;
};

}  // namespace hostsim
