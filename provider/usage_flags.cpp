#include "provider/usage_flags.h"

namespace ostrel {

namespace {

constexpr int kCredUiScenario = 4;  // CPUS_CREDUI

UsageFlags Refused(const char* why) {
  UsageFlags refused;
  refused.accepted = false;
  refused.refusal = why;
  return refused;
}

}  // namespace

UsageFlags InterpretUsageFlags(int scenario, uint32_t flags) noexcept {
  UsageFlags result;
  if (scenario != kCredUiScenario) return result;
  if ((flags & kCredUiAuthPackageOnly) != 0 && (flags & kCredUiInCredOnly) != 0) {
    return Refused("AUTHPACKAGE_ONLY with IN_CRED_ONLY");
  }
  if ((flags & kCredUiGeneric) != 0 && (flags & kCredUiSecurePrompt) != 0) {
    return Refused("GENERIC with SECURE_PROMPT");
  }
  if ((flags & kCredUiGeneric) != 0) return Refused("GENERIC: no plain-text password is handed out");
  if ((flags & kCredUiEnumerateAdmins) != 0) return Refused("ENUMERATE_ADMINS is not supported");
  if ((flags & kCredUiEnumerateCurrentUser) != 0) return Refused("ENUMERATE_CURRENT_USER is not supported");
  result.packageOnly = (flags & kCredUiAuthPackageOnly) != 0;
  result.noTiles = (flags & kCredUiInCredOnly) != 0;
  if ((flags & kCredUiPack32Wow) != 0) result.layout = LogonLayout::k32;
  return result;
}

}  // namespace ostrel
