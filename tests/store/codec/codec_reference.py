#!/usr/bin/env python3
"""Reference values of the page codec's key material, computed from the published algorithms
with nothing but hashlib, for the known-answer tests.

Each argument is one request; one line of lower-case hex is printed per request, in order:
  derive:<password hex>        16-byte database key of the password
  pagekey:<key hex>:<page>     16-byte AES key of a page
  pageiv:<page>                16-byte IV of a page
"""
import hashlib
import sys

# ISO 32000-1, 7.6.3.3, Algorithm 2, step a.
PDF_PADDING = bytes([
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
])
SALT = b"sAlT"


def md5(data):
    return hashlib.md5(data).digest()


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) % 256
        state[i], state[j] = state[j], state[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + state[i]) % 256
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) % 256])
    return bytes(out)


def derive(password):
    head = password[:32]
    p = head + PDF_PADDING[:32 - len(head)]
    d = md5(PDF_PADDING)
    for _ in range(50):
        d = md5(d)
    t = p
    for i in range(20):
        t = rc4(bytes(b ^ i for b in d), t)
    d = md5(p + t)
    for _ in range(50):
        d = md5(d)
    return d


def page_key(key, page):
    return md5(key + page.to_bytes(4, "little") + SALT)


def to_int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def div_toward_zero(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def page_iv(page):
    z = to_int32(page + 1)
    out = b""
    for _ in range(4):
        q = div_toward_zero(z, 52774)
        z = 40692 * (z - 52774 * q) - 3791 * q
        if z < 0:
            z += 2147483399
        out += (z & 0xFFFFFFFF).to_bytes(4, "little")
    return md5(out)


def answer(request):
    kind, _, rest = request.partition(":")
    if kind == "derive":
        return derive(bytes.fromhex(rest))
    if kind == "pagekey":
        key, page = rest.split(":")
        return page_key(bytes.fromhex(key), int(page))
    if kind == "pageiv":
        return page_iv(int(rest))
    raise SystemExit("unknown request: " + request)


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(answer(arg).hex())
