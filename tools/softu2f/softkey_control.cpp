#include "tools/softu2f/softkey_control.h"

#include <cstdlib>
#include <sstream>

#include "tools/softu2f/control_socket.h"

namespace {
constexpr int kReplyTimeoutMs = 10000;
}  // namespace

SoftKeyControl SoftKeyControl::FromEnvironment() {
  const char* text = std::getenv("OSTREL_SOFTU2F_CONTROL");
  if (text == nullptr || *text == '\0') return SoftKeyControl(0);
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) return SoftKeyControl(0);
  return SoftKeyControl(static_cast<uint16_t>(port));
}

std::string SoftKeyControl::Command(const std::string& line) {
  std::string reply;
  if (port_ == 0 || !softu2f::ExchangeControlLine(port_, line, &reply, kReplyTimeoutMs)) {
    return std::string();
  }
  return reply;
}

bool SoftKeyControl::Touch() { return Ok("touch"); }

bool SoftKeyControl::Fault(const std::string& name, const std::string& arg) {
  return Ok(arg.empty() ? "fault " + name : "fault " + name + " " + arg);
}

bool SoftKeyControl::FaultMsg(const std::string& name, const std::string& arg) {
  return Ok(arg.empty() ? "fault-msg " + name : "fault-msg " + name + " " + arg);
}

bool SoftKeyControl::Clear() { return Ok("clear"); }

long long SoftKeyControl::Counter() {
  const std::string reply = Command("counter");
  if (reply.rfind("ok ", 0) != 0) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(reply.c_str() + 3, &end, 10);
  return *end == '\0' ? value : -1;
}

long long SoftKeyControl::Reports() {
  const std::string reply = Command("reports");
  if (reply.rfind("ok ", 0) != 0) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(reply.c_str() + 3, &end, 10);
  return *end == '\0' ? value : -1;
}

bool SoftKeyControl::ReplayLastAuth() { return Ok("replay-last-auth"); }

bool SoftKeyControl::LastAnswer(const std::string& kind, std::string* answerHex,
                                std::string* challengeHex, std::string* applicationHex) {
  const std::string reply = Command("last-answer " + kind);
  if (reply.rfind("ok ", 0) != 0) return false;
  std::istringstream words(reply.substr(3));
  std::string word;
  bool sawAnswer = false, sawChallenge = false, sawApplication = false;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "answer") {
      *answerHex = value;
      sawAnswer = true;
    } else if (key == "challenge") {
      *challengeHex = value;
      sawChallenge = true;
    } else if (key == "application") {
      *applicationHex = value;
      sawApplication = true;
    }
  }
  return sawAnswer && sawChallenge && sawApplication;
}

bool SoftKeyControl::Quit() { return Ok("quit"); }
