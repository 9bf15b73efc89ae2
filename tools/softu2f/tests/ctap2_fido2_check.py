#!/usr/bin/python3
"""Holds the software key's CTAP2 side against python-fido2 (Debian's 0.9).

usage: ctap2_fido2_check.py PATH/softu2f

Starts the key, reaches it through its Unix datagram socket with
python-fido2's own CTAPHID framing (a small connection class below), and
drives it through the Ctap2, ClientPin and HmacSecretExtension classes:
GetInfo, a credential with hmac-secret (its packed self-attestation checked
by python-fido2), assertions whose hmac-secret output python-fido2 decrypts
with PIN/UV protocols 1 and 2, a silent probe, and PIN tokens with both
protocols. The touch comes through the control port when the key's
KEEPALIVE asks for it. Exits 0 when every check holds.
"""
import os
import socket
import subprocess
import sys
import tempfile

from fido2.attestation import PackedAttestation
from fido2.ctap import CtapError
from fido2.ctap2 import Ctap2
from fido2.ctap2.extensions import HmacSecretExtension
from fido2.ctap2.pin import ClientPin, PinProtocolV1, PinProtocolV2
from fido2.hid import CtapHidDevice, STATUS
from fido2.hid.base import CtapHidConnection, HidDescriptor

RP_ID = "ostrel:logon"
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


class SocketConnection(CtapHidConnection):
    """CTAPHID packets over the key's SOCK_SEQPACKET socket, one per datagram."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(20)
        self.sock.connect(path)

    def read_packet(self):
        return self.sock.recv(64)

    def write_packet(self, data):
        self.sock.send(bytes(data[:64]).ljust(64, b"\0"))

    def close(self):
        self.sock.close()


class SoftKey:
    def __init__(self, exe, workdir, settings=()):
        self.path = os.path.join(workdir, "key%d.sock" % len(settings))
        arguments = [exe, "--unix", self.path, "--watch-stdin"]
        for setting in settings:
            arguments += ["--ctap2", setting]
        self.proc = subprocess.Popen(
            arguments,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        fields = dict(f.split("=", 1) for f in ready[1:])
        self.control = socket.create_connection(("127.0.0.1", int(fields["control"])), timeout=20)
        self.replies = self.control.makefile("r")

    def command(self, line):
        self.control.sendall((line + "\n").encode())
        reply = self.replies.readline().strip()
        if not reply.startswith("ok"):
            raise RuntimeError(line + ": " + reply)
        return reply

    def touch_on_request(self, status):
        if status == STATUS.UPNEEDED:
            self.command("touch")

    def close(self):
        self.control.close()
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


def open_ctap2(key):
    descriptor = HidDescriptor(key.path, 0x1050, 0x0407, 64, 64)
    device = CtapHidDevice(descriptor, SocketConnection(key.path))
    return device, Ctap2(device, strict_cbor=True)


def make_credential(ctap2, key, **kwargs):
    client_data_hash = os.urandom(32)
    attestation = ctap2.make_credential(
        client_data_hash,
        {"id": RP_ID, "name": "Ostrel"},
        {"id": b"user-1", "name": "alice"},
        [{"type": "public-key", "alg": -7}],
        extensions={"hmac-secret": True},
        options={"rk": False},
        on_keepalive=key.touch_on_request,
        **kwargs)
    return client_data_hash, attestation


def hmac_assertion(ctap2, key, credential_id, public_key, protocol, salt, token=None):
    extension = HmacSecretExtension(ctap2, pin_protocol=protocol)
    extension_input = extension.process_get_input({"hmacGetSecret": {"salt1": salt}})
    client_data_hash = os.urandom(32)
    pin = {}
    if token is not None:
        pin = {"pin_uv_param": protocol.authenticate(token, client_data_hash),
               "pin_uv_protocol": protocol.VERSION}
    assertion = ctap2.get_assertion(
        RP_ID, client_data_hash, [{"type": "public-key", "id": credential_id}],
        extensions={"hmac-secret": extension_input}, on_keepalive=key.touch_on_request, **pin)
    assertion.verify(client_data_hash, public_key)  # raises when it does not verify
    output = extension.process_get_output(assertion.auth_data)["hmacGetSecret"]["output1"]
    return assertion, output


def run(exe, workdir):
    key = SoftKey(exe, workdir)
    try:
        device, ctap2 = open_ctap2(key)
        check(device.capabilities & 0x04 != 0, "INIT sets the CBOR capability")
        info = ctap2.info
        check("FIDO_2_0" in info.versions and "U2F_V2" in info.versions, "GetInfo versions")
        check("hmac-secret" in info.extensions, "GetInfo lists hmac-secret")
        check(len(info.aaguid) == 16, "GetInfo aaguid")
        check(info.options.get("up") is True and info.options.get("rk") is False,
              "GetInfo options up and rk")
        check(info.pin_uv_protocols == [2, 1], "GetInfo PIN/UV protocols 2 and 1")

        client_data_hash, attestation = make_credential(ctap2, key)
        auth_data = attestation.auth_data
        credential = auth_data.credential_data
        check(auth_data.extensions.get("hmac-secret") is True, "the credential has hmac-secret")
        check(auth_data.is_user_present() and not auth_data.is_user_verified(),
              "MakeCredential flags: UP set, UV clear")
        check(credential.public_key.ALGORITHM == -7, "the credential key is ES256")
        try:
            PackedAttestation().verify(attestation.att_statement, auth_data, client_data_hash)
            check(True, "the packed self-attestation verifies")
        except Exception as error:  # noqa: BLE001 - any failure is a finding
            check(False, "the packed self-attestation verifies: %r" % error)

        salt = os.urandom(32)
        outputs = {}
        counters = []
        for protocol in (PinProtocolV1(), PinProtocolV2()):
            assertion, output = hmac_assertion(
                ctap2, key, credential.credential_id, credential.public_key, protocol, salt)
            outputs[protocol.VERSION] = output
            counters.append(assertion.auth_data.counter)
            check(assertion.auth_data.is_user_present(),
                  "protocol %d: the assertion shows the touch" % protocol.VERSION)
            check(len(output) == 32, "protocol %d: a 32-byte hmac-secret output" % protocol.VERSION)
        check(outputs[1] == outputs[2], "both protocols give the same secret for one salt")
        _, other = hmac_assertion(ctap2, key, credential.credential_id, credential.public_key,
                                  PinProtocolV2(), os.urandom(32))
        check(other != outputs[2], "another salt gives another secret")
        check(counters[1] > counters[0], "the signature counter moves on")

        # A silent probe: no touch asked for, UP clear.
        probe = ctap2.get_assertion(RP_ID, os.urandom(32),
                                    [{"type": "public-key", "id": credential.credential_id}],
                                    options={"up": False})
        check(not probe.auth_data.is_user_present(), "a silent probe answers with UP clear")
        try:
            ctap2.get_assertion(RP_ID, os.urandom(32),
                                [{"type": "public-key", "id": os.urandom(64)}],
                                options={"up": False})
            check(False, "an unknown credential gives NO_CREDENTIALS")
        except CtapError as error:
            check(error.code == CtapError.ERR.NO_CREDENTIALS,
                  "an unknown credential gives NO_CREDENTIALS")

        # A PIN: tokens with both protocols, a wrong PIN counted.
        key.command("ctap2 pin 1234")
        device, ctap2 = open_ctap2(key)
        check(ctap2.info.options.get("clientPin") is True, "GetInfo shows the PIN set")
        for protocol in (PinProtocolV1(), PinProtocolV2()):
            client_pin = ClientPin(ctap2, protocol)
            check(client_pin.get_pin_retries()[0] == 8,
                  "protocol %d: 8 PIN retries" % protocol.VERSION)
            try:
                client_pin.get_pin_token("0000", ClientPin.PERMISSION.MAKE_CREDENTIAL, RP_ID)
                check(False, "protocol %d: a wrong PIN is refused" % protocol.VERSION)
            except CtapError as error:
                check(error.code == CtapError.ERR.PIN_INVALID,
                      "protocol %d: a wrong PIN is refused" % protocol.VERSION)
            check(client_pin.get_pin_retries()[0] == 7,
                  "protocol %d: the wrong PIN cost one retry" % protocol.VERSION)
            token = client_pin.get_pin_token("1234", ClientPin.PERMISSION.MAKE_CREDENTIAL, RP_ID)
            check(client_pin.get_pin_retries()[0] == 8,
                  "protocol %d: the right PIN restores the retries" % protocol.VERSION)
            cdh = os.urandom(32)
            attestation = ctap2.make_credential(
                cdh, {"id": RP_ID}, {"id": b"user-2", "name": "bob"},
                [{"type": "public-key", "alg": -7}], extensions={"hmac-secret": True},
                options={"rk": False}, pin_uv_param=protocol.authenticate(token, cdh),
                pin_uv_protocol=protocol.VERSION, on_keepalive=key.touch_on_request)
            check(attestation.auth_data.is_user_verified(),
                  "protocol %d: a credential made with the PIN token has UV set" % protocol.VERSION)

        # With verification the key answers from the credential's other secret.
        protocol = PinProtocolV2()
        token = ClientPin(ctap2, protocol).get_pin_token(
            "1234", ClientPin.PERMISSION.GET_ASSERTION, RP_ID)
        assertion, verified_output = hmac_assertion(
            ctap2, key, credential.credential_id, credential.public_key, protocol, salt, token)
        check(assertion.auth_data.is_user_verified(), "an assertion with the PIN token has UV set")
        check(verified_output != outputs[2], "the with-UV secret differs from the without-UV one")

        key.command("ctap2 wrong-hmac on")
        _, wrong = hmac_assertion(ctap2, key, credential.credential_id, credential.public_key,
                                  PinProtocolV2(), salt)
        check(wrong != outputs[2], "the wrong-hmac switch bends the output")
        key.command("ctap2 wrong-hmac off")

        key.command("ctap2 make-cred-uv-not-rqd off")
        try:
            make_credential(ctap2, key)
            check(False, "with a PIN and no makeCredUvNotRqd, MakeCredential needs the PIN")
        except CtapError as error:
            check(error.code == CtapError.ERR.PIN_REQUIRED,
                  "with a PIN and no makeCredUvNotRqd, MakeCredential needs the PIN")
    finally:
        key.close()

    # The command line's switch: a U2F-only key offers no CTAP2.
    key = SoftKey(exe, workdir, ["mode u2f"])
    try:
        descriptor = HidDescriptor(key.path, 0x1050, 0x0407, 64, 64)
        device = CtapHidDevice(descriptor, SocketConnection(key.path))
        check(device.capabilities & 0x04 == 0, "a U2F-only key (--ctap2 'mode u2f') clears CBOR")
        try:
            device.call(0x10, b"\x04")
            check(False, "a U2F-only key refuses CBOR with INVALID_CMD")
        except CtapError as error:
            check(error.code == CtapError.ERR.INVALID_COMMAND,
                  "a U2F-only key refuses CBOR with INVALID_CMD")
    finally:
        key.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as workdir:
        run(sys.argv[1], workdir)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
