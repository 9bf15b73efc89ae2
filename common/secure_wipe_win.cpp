/*
 * Implements SecureWipe on Windows through SecureZeroMemory, doing nothing for a null pointer or
 * zero size.
 */
#include "common/secure_wipe.h"

#include <windows.h>

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}
