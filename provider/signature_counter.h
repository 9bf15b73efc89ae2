// The check that refuses a copied key: U2F keys count their signatures, so
// every answer of the genuine key carries a higher counter than the last one
// accepted; a copy made from its state (or a replayed answer) does not.
#pragma once

#include <cstdint>

namespace ostrel {

enum class CounterVerdict {
  kAccept,     // higher than the stored counter (or none stored): logon, store it
  kUncounted,  // a key that counts nothing (always 0): logon, nothing to store
  kRefuse,     // not higher than the stored counter: the key may be a copy
};

// The verdict on a verified answer with `received` for an entry that holds
// `stored` when `hasStored`. A key answering 0 counts nothing, unless the
// entry already holds a higher counter: then 0 went backwards like any other
// value.
CounterVerdict CheckSignatureCounter(bool hasStored, uint32_t stored, uint32_t received) noexcept;

}  // namespace ostrel
