#include "tools/softu2f/softkey_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

constexpr int kReadyTimeoutMs = 10000;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads one line from `fd` within `timeoutMs`; false on timeout or EOF.
bool ReadLine(int fd, int timeoutMs, std::string* line) {
  const int64_t deadline = NowMs() + timeoutMs;
  line->clear();
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

bool ParsePort(const std::string& text, uint16_t* port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value <= 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string SoftKeyProcess::DefaultExecutable() {
  const char* fromEnv = std::getenv("OSTREL_SOFTU2F_EXE");
  if (fromEnv != nullptr && *fromEnv != '\0') return fromEnv;
  return OSTREL_SOFTU2F_BUILT_EXE;
}

SoftKeyProcess::SoftKeyProcess() { Start(DefaultExecutable()); }

SoftKeyProcess::SoftKeyProcess(const std::string& executable) { Start(executable); }

SoftKeyProcess::~SoftKeyProcess() { Stop(); }

void SoftKeyProcess::Start(const std::string& executable) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/softu2f.XXXXXX";
  std::vector<char> folder(templ.begin(), templ.end());
  folder.push_back('\0');
  if (mkdtemp(folder.data()) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  folder_ = folder.data();
  const std::string socketPath = folder_ + "/key.sock";

  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<std::string> args = {executable,       "--unix", socketPath, "--tcp-port", "0",
                                   "--control-port", "0",      "--watch-stdin"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  stdinWrite_ = in[1];
  if (spawned != 0) {
    close(out[0]);
    close(stdinWrite_);
    stdinWrite_ = -1;
    error_ = "cannot start " + executable + ": " + std::strerror(spawned);
    return;
  }
  pid_ = pid;

  std::string line;
  const bool gotLine = ReadLine(out[0], kReadyTimeoutMs, &line);
  close(out[0]);  // the key writes nothing more to stdout
  std::istringstream words(line);
  std::string word, unixPath;
  uint16_t tcp = 0, control = 0;
  words >> word;
  bool ok = gotLine && word == "ready";
  while (ok && words >> word) {
    if (word.rfind("unix=", 0) == 0) unixPath = word.substr(5);
    else if (word.rfind("tcp=", 0) == 0) ok = ParsePort(word.substr(4), &tcp);
    else if (word.rfind("control=", 0) == 0) ok = ParsePort(word.substr(8), &control);
  }
  if (!ok || unixPath != socketPath || tcp == 0 || control == 0) {
    error_ = "no ready line from " + executable + " (got \"" + line + "\")";
    Stop();
    return;
  }
  unixPath_ = unixPath;
  tcpPort_ = tcp;
  controlPort_ = control;
}

void SoftKeyProcess::Stop() {
  if (stdinWrite_ >= 0) {
    close(stdinWrite_);
    stdinWrite_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const int64_t deadline = NowMs() + 3000;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (NowMs() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    unlink((folder_ + "/key.sock").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
  }
  unixPath_.clear();
  tcpPort_ = 0;
  controlPort_ = 0;
}
