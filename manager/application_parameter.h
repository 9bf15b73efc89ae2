// The application parameter an enrolment registers the key for.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ostrel {

// SHA-1 of the UTF-8 text of `domain` immediately followed by `user`, then
// 12 zero bytes: 32 bytes in all.
std::array<uint8_t, 32> ApplicationParameter(const std::u16string& domain,
                                             const std::u16string& user);

}  // namespace ostrel
