// Decoding and canonical encoding of CborValue.
//
// The decoder takes one complete item and refuses, with a reason, anything
// outside the subset or outside its limits; it never reads past `length`
// and its recursion is bounded by the depth limit. Non-minimal lengths are
// accepted (they are unambiguous); duplicate map keys are not.
//
// The encoder writes the canonical form that keys expect: the shortest
// length encodings, definite lengths, and map entries sorted by the major
// type of the key, then by the length of its encoding, then by its encoded
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "key/cbor_value.h"

enum class CborStatus {
  kOk,
  kEmpty,               // no bytes at all
  kTruncated,           // the input ends inside an item
  kTrailingBytes,       // bytes follow the item
  kIndefiniteLength,    // additional information 31
  kReservedAdditional,  // additional information 28 to 30
  kTagNotSupported,     // major type 6
  kSimpleNotSupported,  // floats, undefined and other simple values
  kTooDeep,             // nesting beyond the depth limit
  kTooManyItems,        // more items in all than the item limit
  kTooLarge,            // input beyond the size limit
  kInvalidUtf8,         // a text string that is not UTF-8
  kKeyNotSupported,     // a map key other than an integer or a text string
  kDuplicateKey,        // the same map key twice
  kOutOfMemory,
};

// A short English description of `status` (never null).
const char* CborStatusDescription(CborStatus status) noexcept;

struct CborLimits {
  size_t maxBytes = 8192;  // CTAPHID messages are at most 7609 bytes
  size_t maxDepth = 8;     // containers inside containers; 0 = scalars only
  size_t maxItems = 2048;  // every item counted, map keys included
};

// Decodes exactly one item spanning all `length` bytes into `*out`.
CborStatus DecodeCbor(const uint8_t* data, size_t length, CborValue* out,
                      const CborLimits& limits = CborLimits()) noexcept;

// Decodes one item from the front of `data` and reports in `*consumed` how
// many bytes it took (the rest is left alone: authenticator data carries
// CBOR followed by other bytes).
CborStatus DecodeCborPrefix(const uint8_t* data, size_t length, CborValue* out, size_t* consumed,
                            const CborLimits& limits = CborLimits()) noexcept;

// Appends the canonical encoding of `value` to `*out`. False only when
// memory runs out.
bool EncodeCbor(const CborValue& value, std::vector<uint8_t>* out) noexcept;
