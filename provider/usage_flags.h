// What the credentials dialog's flags (the CREDUIWIN_* values handed to
// SetUsageScenario) ask of the provider, and which of them it can honour.
// Only the credentials dialog passes them; other scenarios' flags are not
// looked at.
#pragma once

#include <cstdint>

#include "provider/logon_packing.h"

namespace ostrel {

constexpr uint32_t kCredUiGeneric = 0x00000001;           // user name and password in plain text
constexpr uint32_t kCredUiCheckbox = 0x00000002;          // the dialog shows its "Save" check box
constexpr uint32_t kCredUiAuthPackageOnly = 0x00000010;   // only the input package's credentials
constexpr uint32_t kCredUiInCredOnly = 0x00000020;        // only the input credential
constexpr uint32_t kCredUiEnumerateAdmins = 0x00000100;   // administrators only (elevation prompts)
constexpr uint32_t kCredUiEnumerateCurrentUser = 0x00000200;  // the signed-in user only
constexpr uint32_t kCredUiSecurePrompt = 0x00001000;      // the dialog runs on the secure desktop
constexpr uint32_t kCredUiPack32Wow = 0x10000000;         // the caller is a 32-bit program

struct UsageFlags {
  bool accepted = true;         // false: SetUsageScenario answers E_INVALIDARG
  const char* refusal = "";     // why not, for the diagnostics channel
  bool packageOnly = false;     // tiles only when the input package is Negotiate
  bool noTiles = false;         // no tile at all
  LogonLayout layout = LogonLayout::k64;
};

// The reading of `flags` for `scenario`:
// - GENERIC: refused; the provider hands out only a packed logon, never the
//   password as text for the calling program.
// - CHECKBOX, SECURE_PROMPT: the dialog's own business; nothing changes.
// - AUTHPACKAGE_ONLY: tiles only once SetSerialization named Negotiate.
// - IN_CRED_ONLY: no tiles; the provider serializes no credential but its
//   own entries', so it has none for an input credential.
// - ENUMERATE_ADMINS, ENUMERATE_CURRENT_USER: refused; the entries are
//   accounts for other computers, which cannot be sorted that way.
// - PACK_32_WOW: the 32-bit layout of the logon.
// - AUTHPACKAGE_ONLY with IN_CRED_ONLY, or GENERIC with SECURE_PROMPT:
//   refused, as these may not be combined.
// Other bits are not looked at.
UsageFlags InterpretUsageFlags(int scenario, uint32_t flags) noexcept;

}  // namespace ostrel
