#pragma once

#include <string>

// Reads an integer attribute ("ke", "kp") the way C's %i conversion does:
// optional leading whitespace and sign, then hexadecimal after "0x"/"0X",
// octal after a leading "0", else decimal; reading stops at the first
// character that does not fit. An empty or unparsable value reads as 0.
// Values beyond the range of int are clamped to it.
int ParseStoredInt(const std::string& text);

// Writes an integer attribute: decimal, no sign for non-negative values, no padding.
std::string FormatStoredInt(int value);
