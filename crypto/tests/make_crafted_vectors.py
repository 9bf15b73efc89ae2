#!/usr/bin/env python3
"""Writes p256_crafted_vectors.cpp: P-256 keys and ECDSA signatures built to
hit the edge cases of verification (range limits of r and s, digests at or
above n, sums at infinity, additions that must double, x(R) >= n, ...).

Each case carries the result our verification must give and the result
OpenSSL's verification gives; the two differ only where our acceptance rules
deliberately differ (see the notes). Run from this folder:
    python3 make_crafted_vectors.py > p256_crafted_vectors.cpp
"""
import hashlib

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)
TOP = 2**256 - 1


def add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return None
        lam = (3 * x1 * x1 - 3) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return (x3, (lam * (x1 - x3) - y1) % P)


def mul(k, point):
    result = None
    for bit in bin(k % N)[2:]:
        result = add(result, result)
        if bit == '1':
            result = add(result, point)
    return result


def neg(point):
    return (point[0], (-point[1]) % P)


def lift_x(x):
    """A curve point with this x, or None."""
    rhs = (x**3 - 3 * x + B) % P
    y = pow(rhs, (P + 1) // 4, P)
    return (x, y) if y * y % P == rhs else None


def h(text):
    return int.from_bytes(hashlib.sha256(text.encode()).digest(), 'big')


def sign(d, e, k):
    r = mul(k, G)[0] % N
    s = pow(k, -1, N) * (e + r * d) % N
    return r, s


def key_for(point_r, e, r, s):
    """The public key Q for which (r, s) on digest e makes u1 G + u2 Q = R."""
    w = pow(s, -1, N)
    u1, u2 = e * w % N, r * w % N
    return mul(pow(u2, -1, N), add(point_r, neg(mul(u1, G))))


signatures = []  # (name, Q, e, r, s, ours, openssl)


def case(name, q, e, r, s, ours, openssl=None):
    signatures.append((name, q, e, r, s, ours, ours if openssl is None else openssl))


d = h('crafted key') % N
Q = mul(d, G)
e0 = h('crafted message')
r0, s0 = sign(d, e0, h('nonce 1') % N)
case('valid signature', Q, e0, r0, s0, 1)
for label, value in [('0', 0), ('1', 1), ('n-1', N - 1), ('n', N), ('n+1', N + 1), ('2^256-1', TOP)]:
    case('r = ' + label, Q, e0, value, s0, 0)
    case('s = ' + label, Q, e0, r0, value, 0)
case('r + n does not verify (r compared unreduced)', Q, e0, r0 + N if r0 + N <= TOP else TOP, s0, 0)

for label, e in [('0', 0), ('n', N), ('n+1', N + 1), ('2^256-1', TOP), ('p', P)]:
    r, s = sign(d, e, h('nonce e ' + label) % N)
    case('digest = ' + label, Q, e, r, s, 1)
    case('digest = ' + label + ', other digest', Q, (e + 1) % 2**256, r, s, 0)

# u1 G + u2 Q = infinity: e = -r d (mod n).
r_inf, s_inf = h('inf r') % N, h('inf s') % N
case('sum at infinity', Q, (-r_inf * d) % N, r_inf, s_inf, 0)
case('sum at infinity, digest above n', Q, (-r_inf * d) % N + N if (-r_inf * d) % N + N <= TOP
     else (-r_inf * d) % N, r_inf, s_inf, 0)

# Q = G and e = r: u1 = u2, so the first addition of a Q multiple meets the
# same multiple of G already in the sum and must double.
k = h('double nonce') % N
R = mul(k, G)
r = R[0] % N
s = 2 * r * pow(k, -1, N) % N
case('key G, u1 = u2 (addition must double)', G, r, r, s, 1)
case('key G, u1 = u2, wrong r', G, r, (r + 1) % N, s, 0)
# Q = -G and e = r: the same multiples cancel (addition gives infinity).
case('key -G, u1 = u2 (sum at infinity)', neg(G), r, r, s, 0)
# Q = 3G, u1 = 3 u2 (mod n): R = 6 u2 G.
u2 = h('three u2') % N
s3 = h('three s') % N
r3 = mul(6 * u2, G)[0] % N
# Need r3 / s3 = u2 -> choose s accordingly.
s3 = r3 * pow(u2, -1, N) % N
case('key 3G, u1 = 3 u2', mul(3, G), 3 * r3 % N, r3, s3, 1)

# A small r whose point exists: (r + n, s) has the right value mod n.
x = 1
while lift_x(x) is None:
    x += 1
R = lift_x(x)
e = h('small r digest')
s = h('small r s') % N
q_small = key_for(R, e, x, s)
case('small r', q_small, e, x, s, 1)
case('r >= n whose value mod n matches', q_small, e, x + N, s, 0)

# x(R) >= n: the comparison must reduce x(R) mod n.
t = 1
while lift_x(N + t) is None:
    t += 1
R = lift_x(N + t)
e = h('big x digest')
s = h('big x s') % N
q_big = key_for(R, e, t, s)
case('x(R) >= n', q_big, e, t, s, 1)
case('x(R) >= n, r = x(R)', q_big, e, N + t, s, 0)

# A small s: s + n is below 2^256. Our rule uses s only modulo n and accepts
# s + n; OpenSSL requires s < n and rejects it.
R = mul(h('small s nonce') % N, G)
e = h('small s digest')
s = 3
r = R[0] % N
q_s = key_for(R, e, r, s)
case('small s', q_s, e, r, s, 1)
case('s + n (s used modulo n)', q_s, e, r, s + N, 1, 0)

keys = []  # (name, x, y, ours, openssl)
keys.append(('valid key', Q[0], Q[1], 1, 1))
keys.append(('generator', G[0], G[1], 1, 1))
keys.append(('negated generator', G[0], P - G[1], 1, 1))
keys.append(('off the curve', Q[0], (Q[1] + 1) % P, 0, 0))
keys.append(('x = p', P, Q[1], 0, 0))
keys.append(('y = p', Q[0], P, 0, 0))
# p reads as 0 and (0, sqrt(b)) is on the curve: only the range check on x
# can reject it (the row above fails the curve check whatever the range).
keys.append(('x = p, y on the curve for x = 0', P, lift_x(0)[1], 0, 0))
keys.append(('x = 2^256-1', TOP, Q[1], 0, 0))
x_small = 1
while lift_x(x_small) is None:
    x_small += 1
ys = lift_x(x_small)[1]
keys.append(('small x, on the curve', x_small, ys, 1, 1))
keys.append(('small x + p (on the curve mod p)', x_small + P, ys, 0, 0))
keys.append(('x = 0, y = 0', 0, 0, 0, 0))
keys.append(('y = 0', Q[0], 0, 0, 0))
# (0, sqrt(b)) is a point of the curve, which OpenSSL accepts; our rule
# rejects every key with a zero coordinate.
keys.append(('x = 0 on the curve', 0, lift_x(0)[1], 0, 1))
keys.append(('x = 0, other root', 0, P - lift_x(0)[1], 0, 1))


def hx(v):
    return '"%064x"' % v


print('// P-256 keys and signatures crafted to reach the edge cases of verification.')
print('// Made by make_crafted_vectors.py; do not edit.')
print('#include "crypto/tests/p256_crafted_vectors.h"')
print()
print('const CraftedSignature kCraftedSignatures[] = {')
for name, q, e, r, s, ours, openssl in signatures:
    print('    {"%s",\n     %s,\n     %s,\n     %s,\n     %s,\n     %s,\n     %d, %d},'
          % (name, hx(q[0]), hx(q[1]), hx(e), hx(r), hx(s), ours, openssl))
print('};')
print('const size_t kCraftedSignatureCount = sizeof(kCraftedSignatures) / sizeof(kCraftedSignatures[0]);')
print()
print('const CraftedKey kCraftedKeys[] = {')
for name, x, y, ours, openssl in keys:
    print('    {"%s",\n     %s,\n     %s,\n     %d, %d},' % (name, hx(x), hx(y), ours, openssl))
print('};')
print('const size_t kCraftedKeyCount = sizeof(kCraftedKeys) / sizeof(kCraftedKeys[0]);')
