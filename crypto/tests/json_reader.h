// A small JSON reader for the published test-vector files (tests only).
// Numbers are kept as their text; \u escapes outside ASCII become '?'.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testjson {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  std::string text;  // a string's contents, a number's or a bool's spelling
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // The member called `name`, or a null value when there is none.
  const Value& operator[](const std::string& name) const;
  const Value& operator[](size_t index) const { return items[index]; }
  bool Has(const std::string& name) const;
  long long Integer() const;
};

// Parses a whole document; false with a reason on malformed text.
bool Parse(const std::string& text, Value* out, std::string* error);

// Reads and parses a file; false with a reason.
bool ReadFile(const std::string& path, Value* out, std::string* error);

// Hex text to bytes (both cases); false on an odd length or a non-hex digit.
bool HexToBytes(const std::string& hex, std::vector<uint8_t>* out);

std::string BytesToHex(const uint8_t* data, size_t length);

}  // namespace testjson
