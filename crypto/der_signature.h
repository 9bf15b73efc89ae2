// Decoding of DER-encoded ECDSA signatures (a SEQUENCE of two INTEGERs).
#pragma once

#include <cstdint>

#include "crypto/p256_int.h"

// Decodes `signature` (`length` bytes) into r and s. Only short-form lengths
// are understood. The decoder is deliberately more lenient than strict DER
// in two ways: leading zero bytes of an integer are skipped (so a 33-byte r
// with a 0x00 in front decodes, as do redundant zeros), and integers are read
// as unsigned whatever their top bit. Each integer must keep 1 to 32 bytes after its leading zeros.
// Returns 1 when decoded, else 0; on 0, *r and *s are unspecified.
int DecodeDerSignature(const uint8_t* signature, int32_t length, P256Int* r, P256Int* s);
