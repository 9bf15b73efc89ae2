#include "manager/credential_test_text.h"

namespace ostrel {

std::u16string CredentialTestText(const std::u16string& domain, const std::u16string& user) {
  return u"Domain:\t" + domain + u"\r\nUser:\t" + user + u"\r\nPass:\tXXXXXX\r\n";
}

}  // namespace ostrel
