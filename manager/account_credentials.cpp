/*
 * Wipes a password's memory before emptying it, and splits a qualified user name at its first
 * backslash.
 */
#include "manager/account_credentials.h"

#include "common/secure_wipe.h"

namespace ostrel {

void AccountCredentials::WipePassword() {
  if (!password.empty()) SecureWipe(&password[0], password.size() * sizeof(char16_t));
  password.clear();
}

void SplitQualifiedUserName(std::u16string& domain, std::u16string& user) {
  const size_t slash = user.find(u'\\');
  if (slash == std::u16string::npos) return;
  // The domain is taken before `user` is overwritten with its own tail.
  domain = user.substr(0, slash);
  user = user.substr(slash + 1);
}

}  // namespace ostrel
