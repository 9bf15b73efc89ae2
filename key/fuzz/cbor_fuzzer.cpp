// Arbitrary bytes for the CBOR decoder, and for the CTAP2 answer parsers
// that sit on it. Whatever decodes must encode again, and the canonical
// encoding must decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "key/cbor_codec.h"
#include "key/ctap2_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copy so that reads past the input are caught exactly.
  std::vector<uint8_t> input(data, data + size);
  CborValue value;
  if (DecodeCbor(input.data(), input.size(), &value) == CborStatus::kOk) {
    std::vector<uint8_t> canonical;
    if (!EncodeCbor(value, &canonical)) abort();
    CborValue again;
    if (DecodeCbor(canonical.data(), canonical.size(), &again) != CborStatus::kOk) abort();
    std::vector<uint8_t> twice;
    if (!EncodeCbor(again, &twice) || twice != canonical) abort();
  }
  // The same bytes as a key's answer, status byte first.
  Ctap2Info info;
  ParseGetInfo(input.data(), input.size(), &info);
  MadeCredential made;
  ParseMakeCredential(input.data(), input.size(), kLogonRelyingPartyId, &made);
  Assertion assertion;
  ParseGetAssertion(input.data(), input.size(), &assertion);
  ClientPinAnswer pin;
  ParseClientPin(input.data(), input.size(), &pin);
  AuthenticatorData authData;
  ParseAuthenticatorData(input.data(), input.size(), &authData);
  return 0;
}
