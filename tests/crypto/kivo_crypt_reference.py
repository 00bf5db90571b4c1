#!/usr/bin/python3
"""An independent reading of Kivo's encrypted file format, for interoperability
tests: AES-256-GCM from python3-cryptography, Argon2id from the reference
library libargon2 (through ctypes). It shares no code with Kivo.

  kivo_crypt_reference.py encrypt SOURCE DESTINATION PASSWORD
  kivo_crypt_reference.py decrypt SOURCE DESTINATION PASSWORD
  kivo_crypt_reference.py derive PASSWORD SALT_HEX     (prints the key in hex)

Exit status 0 on success; 1 with a message on standard error otherwise.
"""

import ctypes
import ctypes.util
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"KIVO"
SALT_SIZE = 16
NONCE_SIZE = 12
MEMORY_KIB = 19456
PASSES = 2
LANES = 1
KEY_SIZE = 32



def _load_argon2():
    # Debian's libargon2-1 ships only the versioned library, which find_library
    # finds through the loader cache on any architecture.
    name = ctypes.util.find_library("argon2")
    if name is None:
        sys.exit("libargon2 not found: install libargon2-1")
    return ctypes.CDLL(name)


_argon2 = _load_argon2()
# int argon2id_hash_raw(uint32_t t_cost, uint32_t m_cost, uint32_t parallelism,
#                       const void *pwd, size_t pwdlen, const void *salt,
#                       size_t saltlen, void *hash, size_t hashlen);
_argon2.argon2id_hash_raw.restype = ctypes.c_int
_argon2.argon2id_hash_raw.argtypes = [
    ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
    ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
    ctypes.c_void_p, ctypes.c_size_t,
]
_argon2.argon2_error_message.restype = ctypes.c_char_p
_argon2.argon2_error_message.argtypes = [ctypes.c_int]


def derive_key(password: bytes, salt: bytes) -> bytes:
    out = ctypes.create_string_buffer(KEY_SIZE)
    code = _argon2.argon2id_hash_raw(PASSES, MEMORY_KIB, LANES, password, len(password),
                                     salt, len(salt), out, KEY_SIZE)
    if code != 0:
        raise RuntimeError(_argon2.argon2_error_message(code).decode())
    return out.raw


def encrypt(source: str, destination: str, password: bytes) -> None:
    with open(source, "rb") as f:
        plain = f.read()
    salt = os.urandom(SALT_SIZE)
    nonce = os.urandom(NONCE_SIZE)
    sealed = AESGCM(derive_key(password, salt)).encrypt(nonce, plain, None)
    with open(destination, "wb") as f:
        f.write(MAGIC + salt + nonce + sealed)


def decrypt(source: str, destination: str, password: bytes) -> None:
    with open(source, "rb") as f:
        data = f.read()
    if len(data) < 4 + SALT_SIZE + NONCE_SIZE + 16 or data[:4] != MAGIC:
        raise RuntimeError("not an encrypted file")
    salt = data[4:20]
    nonce = data[20:32]
    plain = AESGCM(derive_key(password, salt)).decrypt(nonce, data[32:], None)
    with open(destination, "wb") as f:
        f.write(plain)


def main(argv):
    try:
        if len(argv) == 5 and argv[1] in ("encrypt", "decrypt"):
            action = encrypt if argv[1] == "encrypt" else decrypt
            # fsencode gives back the exact bytes of the argument.
            action(argv[2], argv[3], os.fsencode(argv[4]))
        elif len(argv) == 4 and argv[1] == "derive":
            print(derive_key(os.fsencode(argv[2]), bytes.fromhex(argv[3])).hex())
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except InvalidTag:
        print("authentication failed", file=sys.stderr)
        return 1
    except (OSError, RuntimeError, ValueError) as problem:
        print(problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
