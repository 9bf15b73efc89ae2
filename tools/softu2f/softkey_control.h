// Client of the software key's text control port, for tests. Builds on
// Linux (POSIX sockets) and Windows (Winsock), so Windows test programs
// under Wine can drive the native key.
//
// Every call opens a short connection to 127.0.0.1:<control port>, sends
// one command line and waits (up to 10 s) for its one-line reply. A reply
// means the key has applied the command, so a request sent afterwards sees
// its effect.
#pragma once

#include <cstdint>
#include <string>

class SoftKeyControl {
 public:
  explicit SoftKeyControl(uint16_t controlPort) : port_(controlPort) {}
  // Port from the environment variable OSTREL_SOFTU2F_CONTROL (set by
  // run_with_softkey.sh); port 0 (every call fails) when unset or invalid.
  static SoftKeyControl FromEnvironment();

  uint16_t port() const { return port_; }

  // Presence for the next request that needs it.
  bool Touch();
  // Arms fault `name` (see the key's fault list) for the next exchange of
  // any command; `arg` is "" for faults without argument.
  bool Fault(const std::string& name, const std::string& arg = std::string());
  bool Fault(const std::string& name, long arg) { return Fault(name, std::to_string(arg)); }
  // Same, but the fault waits for the next MSG exchange (INIT passes by).
  bool FaultMsg(const std::string& name, const std::string& arg = std::string());
  bool FaultMsg(const std::string& name, long arg) { return FaultMsg(name, std::to_string(arg)); }
  // Disarms faults, replay and presence.
  bool Clear();
  // The key's signature counter, or -1 when the key can't be asked.
  long long Counter();
  // How many reports hosts have sent the key so far, or -1 when the key
  // can't be asked.
  long long Reports();
  // The next AUTHENTICATE is answered with the previous answer unchanged.
  bool ReplayLastAuth();
  // Every MSG answer is preceded by `count` KEEPALIVE packets `intervalMs`
  // apart, until Clear or a count of 0.
  bool Keepalive(int count, int intervalMs) {
    return Ok("keepalive " + std::to_string(count) + " " + std::to_string(intervalMs));
  }
  // The last registration or authentication answer as lowercase hex
  // (without status word), with the challenge and application parameter it
  // answered; false when there is none yet.
  bool LastAnswer(const std::string& kind, std::string* answerHex, std::string* challengeHex,
                  std::string* applicationHex);
  // The next signature carries counter `value` + 1 (a copy of the key made
  // when its counter stood at `value`).
  bool SetCounter(uint32_t value) { return Ok("set-counter " + std::to_string(value)); }
  // Every signature carries counter 0 (a key that counts nothing), or not.
  bool CountNothing(bool on) { return Ok(std::string("counter-zero ") + (on ? "on" : "off")); }
  // The check-only authentications asked so far, per key handle:
  // "HHHHHHHH=N ..." (see the key's README); "" when none or unreachable.
  std::string CheckLog() {
    const std::string reply = Command("check-log");
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : std::string();
  }
  bool ClearCheckLog() { return Ok("check-log clear"); }
  // One `ctap2 SETTING [VALUE]` command (see the key's README), e.g.
  // Ctap2("mode u2f").
  bool Ctap2(const std::string& setting) { return Ok("ctap2 " + setting); }
  // Ends the key process.
  bool Quit();

  // Sends one command line; returns the reply line without newline, or ""
  // when the key could not be reached.
  std::string Command(const std::string& line);

 private:
  bool Ok(const std::string& line) { return Command(line).rfind("ok", 0) == 0; }
  uint16_t port_;
};
