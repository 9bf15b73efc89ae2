// Wiping of memory that held a secret (a password, a decrypted record).
#pragma once

#include <cstddef>

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// remove as a dead store. A null `data` or zero `size` does nothing.
void SecureWipe(void* data, std::size_t size);
