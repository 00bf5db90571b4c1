#!/usr/bin/env python3
"""Prints the milliseconds one Argon2id derivation with kivo's parameters
(19456 KiB, 2 passes, one lane, 32 bytes) takes in libsodium, the library kivo
uses: the floor for one encrypted file."""
import ctypes
import time

lib = ctypes.CDLL("libsodium.so.23")
if lib.sodium_init() < 0:
    raise SystemExit("libsodium failed to start")
lib.crypto_pwhash.argtypes = [ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_char_p, ctypes.c_ulonglong,
                              ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_size_t, ctypes.c_int]
ARGON2ID13 = 2
out = ctypes.create_string_buffer(32)
salt = b"0123456789abcdef"
pwd = b"bench-password"
samples = []
for _ in range(15):
    start = time.perf_counter()
    if lib.crypto_pwhash(out, 32, pwd, len(pwd), salt, 2, 19456 * 1024, ARGON2ID13) != 0:
        raise SystemExit("crypto_pwhash failed")
    samples.append(time.perf_counter() - start)
samples.sort()
print(f"{samples[len(samples) // 2] * 1000:.2f}")
