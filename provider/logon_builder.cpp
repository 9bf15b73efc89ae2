#include "provider/logon_builder.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "store/secret_protection.h"

namespace ostrel {

namespace {

constexpr size_t kPasswordUnits = kPasswordBlockSize / 2;

// The unprotected password block as UTF-16 units; wiped when it goes.
class PasswordUnits {
 public:
  PasswordUnits() { std::memset(units_, 0, sizeof(units_)); }
  ~PasswordUnits() { SecureWipe(units_, sizeof(units_)); }
  PasswordUnits(const PasswordUnits&) = delete;
  PasswordUnits& operator=(const PasswordUnits&) = delete;

  // Unprotects `blob`; false when it does not open to exactly one block.
  bool Open(const std::vector<uint8_t>& blob) {
    uint8_t bytes[kPasswordBlockSize];
    const bool ok = UnprotectSecret(blob.data(), blob.size(), bytes, kPasswordBlockSize);
    if (ok) {
      for (size_t i = 0; i < kPasswordUnits; ++i) {
        units_[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
    }
    SecureWipe(bytes, sizeof(bytes));
    return ok;
  }

  // The text up to the first zero unit (all of the block when there is none).
  std::u16string_view Text() const {
    size_t length = 0;
    while (length < kPasswordUnits && units_[length] != 0) ++length;
    return std::u16string_view(units_, length);
  }

 private:
  char16_t units_[kPasswordUnits];
};

}  // namespace

LogonBuildResult BuildPackedLogon(LogonMessageType type, const std::u16string& entryDomain,
                                  const std::u16string& user, const std::vector<uint8_t>& passwordBlob,
                                  const std::u16string& computerName, BlockAllocator allocate, uint8_t** block,
                                  size_t* size, LogonLayout layout) {
  *block = nullptr;
  *size = 0;
  const std::u16string& domain = entryDomain.empty() ? computerName : entryDomain;
  PasswordUnits password;
  if (!password.Open(passwordBlob)) return LogonBuildResult::kPasswordUnreadable;
  size_t needed = 0;
  if (!PackedLogonSize(domain, user, password.Text(), &needed, layout)) return LogonBuildResult::kTooLong;
  uint8_t* out = static_cast<uint8_t*>(allocate(needed));
  if (out == nullptr) return LogonBuildResult::kNoMemory;
  PackLogon(type, domain, user, password.Text(), out, layout);
  *block = out;
  *size = needed;
  return LogonBuildResult::kPacked;
}

}  // namespace ostrel
