// Test builds only (never compiled into a release): the package number from
// the environment instead of the LSA.
#include <cstdlib>

#include "provider/lsa_negotiate.h"

namespace ostrel {

bool TestNegotiatePackage(ULONG* package) noexcept {
  const char* text = std::getenv("OSTREL_TEST_NEGOTIATE_PACKAGE");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *package = static_cast<ULONG>(value);
  return true;
}

}  // namespace ostrel
