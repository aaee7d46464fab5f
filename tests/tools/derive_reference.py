#!/usr/bin/env python3
"""Reference key derivation, independent of the C++ code: hashlib does the
hashing; for the variant without input protection the script tracks which
64-byte blocks of the password buffer SHA-1 takes straight from it and
rewrites them with their message schedule words W[64..79] afterwards.

Usage: derive_reference.py PASSWORD_TEXT SALT_HEX|- 0|1
Prints the key and the IV in hex."""
import hashlib
import struct
import sys

ROUNDS = 0x40000


def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def schedule_tail(block):
    w = list(struct.unpack('>16I', block))
    for t in range(16, 80):
        w.append(rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return struct.pack('<16I', *w[64:80])


def derive(password, salt, protect):
    buf = bytearray(password.encode('utf-16-le') + (salt or b''))
    h = hashlib.sha1()
    total = 0
    iv = bytearray(16)
    for i in range(ROUNDS):
        j = total % 64
        h.update(bytes(buf))
        if not protect and j + len(buf) >= 64:
            p = 64 - j
            while p + 64 <= len(buf):
                buf[p:p + 64] = schedule_tail(bytes(buf[p:p + 64]))
                p += 64
        total += len(buf)
        h.update(bytes([i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF]))
        total += 3
        if i % (ROUNDS // 16) == 0:
            iv[i // (ROUNDS // 16)] = h.copy().digest()[19]
    d = h.digest()
    words = struct.unpack('>5I', d)
    key = b''.join(struct.pack('<I', w) for w in words[:4])
    return key, bytes(iv)


if __name__ == '__main__':
    salt = None if sys.argv[2] == '-' else bytes.fromhex(sys.argv[2])
    key, iv = derive(sys.argv[1], salt, sys.argv[3] == '1')
    print(key.hex(), iv.hex())
