// CTAP2 commands on an open key: a request built by ctap2_commands, sent over
// ctap_hid, and its answer handed back for the matching Parse* function.
#pragma once

#include <cstdint>
#include <vector>

#include "key/ctap2_commands.h"
#include "key/ctap2_status.h"
#include "key/ctap_hid.h"
#include "key/hid_device.h"

// Sends `request` on the device's channel and waits as `wait` says. On
// kOk `*answer` holds the key's whole answer (status byte first) for a
// Parse* function; otherwise the transport's outcome as a result: a key
// that refuses CBOR (ERROR INVALID_CMD) is kNotCtap2, a cancel kCancelled,
// a request held beyond the bound kUserActionTimeout, anything else
// kTransportFailed (the diagnostics line says which).
Ctap2Result Ctap2Transact(HIDDevice& device, const std::vector<uint8_t>& request,
                          std::vector<uint8_t>* answer, const CtapHidWait& wait = CtapHidWait());

// Whether the key on `device` (a channel already obtained) speaks CTAP2:
// it must set the CBOR capability flag and answer GetInfo with versions
// and an aaguid. A key that sets the flag but fails GetInfo, or refuses
// CBOR, is a U2F key (kNotCtap2). On kOk `*info` holds its GetInfo.
Ctap2Result ProbeCtap2(HIDDevice& device, Ctap2Info* info);
