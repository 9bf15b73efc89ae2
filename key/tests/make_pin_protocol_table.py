#!/usr/bin/env python3
"""Prints the expected values of pin_protocol_test.cpp's table, computed step
by step with Python's `cryptography` package (an implementation independent
of ours): ECDH, SHA-256, HKDF, AES-256-CBC and HMAC-SHA-256."""
import hashlib
import hmac

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def point(scalar):
    key = ec.derive_private_key(scalar, ec.SECP256R1())
    numbers = key.public_key().public_numbers()
    return key, numbers.x.to_bytes(32, "big"), numbers.y.to_bytes(32, "big")


def hkdf(z, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=bytes(32), info=info).derive(z)


def cbc(key, iv, data, encrypt=True):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


CASES = [
    # protocol, key's agreement scalar, platform scalar, salt, iv, hmac-secret output
    (1, 0x1F2E3D4C5B6A79880102030405060708090A0B0C0D0E0F101112131415161718,
     0x0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF,
     bytes(range(32)), bytes(16), bytes(range(100, 132))),
    (2, 0x1F2E3D4C5B6A79880102030405060708090A0B0C0D0E0F101112131415161718,
     0x0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF,
     bytes(range(32)), bytes(range(0xA0, 0xB0)), bytes(range(100, 132))),
    (1, 0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721,
     1, bytes([0xFF]) * 32, bytes(16), bytes(32)),
    (2, 0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721,
     0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550,
     bytes([0xFF]) * 32, bytes([0x5A]) * 16, bytes([0x11]) * 32),
]

for protocol, key_scalar, platform_scalar, salt, iv, secret in CASES:
    key_private, kx, ky = point(key_scalar)
    platform_private, px, py = point(platform_scalar)
    z = platform_private.exchange(ec.ECDH(), key_private.public_key())
    if protocol == 1:
        hmac_key = aes_key = hashlib.sha256(z).digest()
        salt_enc = cbc(aes_key, bytes(16), salt)
        out_iv = b""
        output = cbc(aes_key, bytes(16), secret)
        tag_len = 16
    else:
        hmac_key = hkdf(z, b"CTAP2 HMAC key")
        aes_key = hkdf(z, b"CTAP2 AES key")
        salt_enc = iv + cbc(aes_key, iv, salt)
        out_iv = bytes(reversed(iv))
        output = out_iv + cbc(aes_key, out_iv, secret)
        tag_len = 32
    salt_auth = hmac.new(hmac_key, salt_enc, hashlib.sha256).digest()[:tag_len]
    print("    {%d," % protocol)
    for name, value in [("keyScalar", key_scalar.to_bytes(32, "big")), ("keyX", kx), ("keyY", ky),
                        ("platformScalar", platform_scalar.to_bytes(32, "big")), ("platformX", px),
                        ("platformY", py), ("z", z), ("hmacKey", hmac_key), ("aesKey", aes_key),
                        ("salt", salt), ("iv", iv), ("saltEnc", salt_enc), ("saltAuth", salt_auth),
                        ("output", output), ("secret", secret)]:
        print('     "%s",  // %s' % (value.hex(), name))
    print("    },")
