// The account of the entry being enrolled, and how a qualified user name is
// split into domain and user.
#pragma once

#include <string>

namespace ostrel {

struct AccountCredentials {
  std::u16string domain;
  std::u16string user;
  std::u16string password;  // in clear while the enrolment runs; see WipePassword

  // Overwrites the password's units and empties it.
  void WipePassword();
};

// "DOMAIN\user" becomes domain DOMAIN and user "user" (split at the first
// backslash). Without a backslash both stay as they are, so a user principal
// name (user@domain) stays whole in `user`.
void SplitQualifiedUserName(std::u16string& domain, std::u16string& user);

}  // namespace ostrel
