// The text "Test in UI" shows for the account the credentials prompt gave.
#pragma once

#include <string>

namespace ostrel {

// "Domain:\t<domain>\r\nUser:\t<user>\r\nPass:\t<mask>\r\n". The password is
// never shown: the third line always reads "XXXXXX".
std::u16string CredentialTestText(const std::u16string& domain, const std::u16string& user);

}  // namespace ostrel
