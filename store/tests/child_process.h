#pragma once

// Starting a test helper program and waiting for it
// (child_process_win.cpp / child_process_linux.cpp).

#include <memory>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Starts `program` with `arguments`; started() tells whether it runs.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();  // waits for the process if Wait was not called
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // Waits for the process to end; its exit code, or -1 when it did not run.
  int Wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
