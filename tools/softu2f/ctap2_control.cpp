#include "tools/softu2f/ctap2_control.h"

#include <cstdlib>

namespace softu2f {
namespace {

bool OnOff(const std::string& value, bool* out) {
  if (value == "on") {
    *out = true;
    return true;
  }
  if (value == "off") {
    *out = false;
    return true;
  }
  return false;
}

bool Number(const std::string& value, unsigned long long max, unsigned long long* out) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n > max) return false;
  *out = n;
  return true;
}

}  // namespace

std::string HandleCtap2Control(Ctap2Applet& applet, const std::string& setting,
                               const std::string& value) {
  Ctap2Settings& s = applet.Settings();
  if (setting == "mode") {
    if (value == "u2f") {
      s.ctap2 = false;
      s.u2f = true;
    } else if (value == "both") {
      s.ctap2 = true;
      s.u2f = true;
    } else if (value == "ctap2") {
      s.ctap2 = true;
      s.u2f = false;
    } else {
      return "err usage: ctap2 mode u2f|both|ctap2";
    }
    return "ok mode " + value;
  }
  bool* flag = nullptr;
  if (setting == "hmac-secret") flag = &s.hmacSecret;
  if (setting == "always-uv") flag = &s.alwaysUv;
  if (setting == "make-cred-uv-not-rqd") flag = &s.makeCredUvNotRqd;
  if (setting == "wrong-hmac") flag = &s.wrongHmac;
  if (flag != nullptr) {
    if (!OnOff(value, flag)) return "err usage: ctap2 " + setting + " on|off";
    return "ok " + setting + " " + value;
  }
  if (setting == "pin") {
    if (value.empty()) return "err usage: ctap2 pin PIN|none";
    s.pin = value == "none" ? std::string() : value;
    return "ok pin";
  }
  unsigned long long n = 0;
  if (setting == "cred-protect") {
    if (!Number(value, 3, &n)) return "err usage: ctap2 cred-protect 0-3";
    s.credProtect = n;
    return "ok cred-protect " + value;
  }
  if (setting == "set-counter") {
    if (!Number(value, 0xFFFFFFFFull, &n)) return "err usage: ctap2 set-counter N";
    applet.SetCounter(static_cast<uint32_t>(n));
    return "ok counter " + value;
  }
  if (setting == "counter-replay") {
    if (!value.empty()) return "err usage: ctap2 counter-replay";
    applet.ArmCounterReplay();
    return "ok counter-replay";
  }
  if (setting == "counter") {
    if (!value.empty()) return "err usage: ctap2 counter";
    return "ok " + std::to_string(applet.Counter());
  }
  if (setting == "pin-retries") {
    if (!value.empty()) return "err usage: ctap2 pin-retries";
    return "ok " + std::to_string(applet.PinRetries());
  }
  return "err unknown ctap2 setting";
}

}  // namespace softu2f
