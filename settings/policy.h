// Machine policy: what an administrator sets for every Ostrel on a computer,
// usually through Group Policy (the template pair in package/). The values
// live under HKEY_LOCAL_MACHINE\Software\Policies\Ostrel; on Linux there is
// no policy and every setting keeps its default.
//
// A value of the wrong type or with an unusable content is ignored (and
// said on the diagnostics channel): a broken policy never stops the program,
// it leaves the setting at its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::settings {

// Value names under the policy key (documented in README.md and the
// administrative template).
constexpr char16_t kUpdateEndpointValue[] = u"UpdateEndpoint";        // REG_SZ
constexpr char16_t kDisableSelfUpdateValue[] = u"DisableSelfUpdate";  // REG_DWORD, 1 = off

// The values as found under the policy key, before interpretation: a value
// that is absent, or not of the expected registry type, stays unset.
struct PolicyValues {
  std::optional<std::u16string> updateEndpoint;
  std::optional<std::uint32_t> disableSelfUpdate;
};

// The machine policy as the programs use it.
struct Policy {
  std::u16string updateEndpoint;  // empty: the endpoint the build carries
  bool selfUpdateDisabled = false;
};

// True for an http or https URL with a host (a name, an IPv4 address or a
// bracketed IPv6 address, optionally with a port of 1 to 65535) and the path
// /update/u.php, the only form the update server answers.
bool IsUsableUpdateEndpoint(const std::u16string& url);

// Turns the raw values into the policy: an endpoint that is not usable is
// dropped, a switch counts as on for any non-zero number.
Policy InterpretPolicy(const PolicyValues& values);

// The endpoint the update pass asks: the policy's, else `builtIn`.
std::u16string ChooseUpdateEndpoint(const Policy& policy, const std::u16string& builtIn);

// Reads the machine policy now (not cached: an administrator's change
// applies at the next start). Platform file.
Policy ReadMachinePolicy();

}  // namespace ostrel::settings
