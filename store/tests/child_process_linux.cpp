#include "store/tests/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

struct ChildProcess::State {
  pid_t pid = -1;
  int exitCode = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : state_(new State) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) state_->pid = pid;
}

ChildProcess::~ChildProcess() { Wait(); }

bool ChildProcess::started() const { return state_->pid > 0; }

int ChildProcess::Wait() {
  if (state_->pid > 0) {
    int status = 0;
    if (waitpid(state_->pid, &status, 0) == state_->pid && WIFEXITED(status)) {
      state_->exitCode = WEXITSTATUS(status);
    }
    state_->pid = -1;
  }
  return state_->exitCode;
}
