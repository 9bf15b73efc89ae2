// Bytes from the operating system's cryptographic random generator.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills `out` with `length` random bytes. Returns false (and leaves `out`
// zeroed) when the generator fails; callers must then give up.
bool FillRandom(uint8_t* out, size_t length);
