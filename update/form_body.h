// The body of an update request: form fields joined as name=value pairs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/decimal_text.h"

namespace update {

// One name/value pair of a POST body, and the file it is about.
struct FormField {
  std::u16string name;   // at most 1000 code units
  std::u16string value;  // at most 1000 code units
  uint32_t fileIndex = 0;
};

constexpr size_t kMaxFieldUnits = 1000;
constexpr size_t kMaxPairUnits = 10000;
constexpr size_t kMaxBodyUnits = 1000000;

// Joins the fields as "name=value" with "&" between pairs, in list order,
// inserted as they are (no URL-encoding; every request of the update holds
// plain ASCII names, numbers and file names). Returns false, with `body`
// empty, when a name or value is longer than 1000 units, a pair longer than
// 10,000 or the body longer than 1,000,000: such a request would be cut
// and no longer say what it meant.
bool BuildFormBody(const std::vector<FormField>& fields, std::u16string* body);

// Appends field "<prefix><n>" = value for file `fileIndex`.
void AddNumberedField(std::vector<FormField>* fields, const char16_t* prefix, unsigned n,
                      const std::u16string& value, uint32_t fileIndex);

using ostrel::DecimalText;

}  // namespace update
