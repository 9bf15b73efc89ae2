// Runs the software key as a child process for the length of a test
// (Linux only). The key listens on a Unix socket in a fresh temporary
// folder and on ephemeral TCP ports; the constructor waits for its ready
// line, the destructor stops it, reaps it and removes the folder. The key
// watches its standard input, a pipe from this process, so it also ends
// when a crashed test never runs the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class SoftKeyProcess {
 public:
  // Starts `executable`; see DefaultExecutable() for the usual one.
  SoftKeyProcess();
  explicit SoftKeyProcess(const std::string& executable);
  ~SoftKeyProcess();
  SoftKeyProcess(const SoftKeyProcess&) = delete;
  SoftKeyProcess& operator=(const SoftKeyProcess&) = delete;

  // False when the key did not start or did not report ready within 10 s;
  // the accessors are then empty/zero and error() says why.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  const std::string& unixPath() const { return unixPath_; }
  uint16_t tcpPort() const { return tcpPort_; }
  uint16_t controlPort() const { return controlPort_; }
  // The device path under which the test device port opens this key.
  std::string devicePath() const { return "softu2f:" + unixPath_; }

  // $OSTREL_SOFTU2F_EXE when set, else the softu2f built with this tree.
  static std::string DefaultExecutable();

 private:
  void Start(const std::string& executable);
  void Stop();

  pid_t pid_ = -1;
  int stdinWrite_ = -1;  // the key ends when this closes, even if we die
  std::string folder_;
  std::string unixPath_;
  uint16_t tcpPort_ = 0;
  uint16_t controlPort_ = 0;
  std::string error_;
};
