// Decimal text of an unsigned number in UTF-16, as list columns and form
// fields write counts, identifiers and offsets.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

inline std::u16string DecimalText(uint64_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace ostrel
