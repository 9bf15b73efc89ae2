#include "store/stored_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

int ParseStoredInt(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 0);
  if (end == start) return 0;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string FormatStoredInt(int value) { return std::to_string(value); }
