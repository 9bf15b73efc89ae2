#pragma once

#include <cstdint>
#include <string>

// Reads an integer attribute ("ke", "kp") the way C's %i conversion does:
// optional leading whitespace and sign, then hexadecimal after "0x"/"0X",
// octal after a leading "0", else decimal; reading stops at the first
// character that does not fit. An empty or unparsable value reads as 0.
// Values beyond the range of int are clamped to it.
int ParseStoredInt(const std::string& text);

// Writes an integer attribute: decimal, no sign for non-negative values, no padding.
std::string FormatStoredInt(int value);

// Reads an entry's signature counter ("kc"): 1 to 10 decimal digits, nothing
// else, at most 4294967295. False for anything else (an absent counter
// included); `*value` is then left as it was.
bool ParseStoredCounter(const std::string& text, uint32_t* value);

// Writes a signature counter: decimal, no padding.
std::string FormatStoredCounter(uint32_t value);
