#!/usr/bin/env python3
"""An independent reader and writer of .qbsync files and a TOML reader, for tests.

Written from the file's byte layout alone (big-endian):
  "QBSYNC" | 0x00 | version 1 | kdf id 1 | iterations (4) | salt (16) | nonce (12) |
  AES-256-GCM ciphertext | tag (16)
The 41-byte header is the associated data; the key is PBKDF2-HMAC-SHA-256 (32 bytes)
over the UTF-8 bytes of the passphrase in Unicode form C.

  qbsync_peer.py open FILE PASSPHRASE        prints the package text
  qbsync_peer.py header FILE                 prints iterations, salt, nonce, ciphertext (hex)
  qbsync_peer.py seal FILE PASSPHRASE ITERATIONS HEX_PLAINTEXT
  qbsync_peer.py toml FILE                   prints the TOML document as JSON (tomllib)
"""
import hashlib
import json
import os
import struct
import sys
import tomllib
import unicodedata

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QBSYNC"
HEADER = 41


def key_of(passphrase, salt, iterations):
    password = unicodedata.normalize("NFC", passphrase).encode("utf-8")
    return hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 32)


def split(data):
    if len(data) < HEADER + 16 or data[:6] != MAGIC or data[6] != 0 or data[7] != 1 or data[8] != 1:
        raise SystemExit("not a settings package file")
    (iterations,) = struct.unpack(">I", data[9:13])
    return iterations, data[13:29], data[29:41], data[41:]


def main(argv):
    command = argv[1]
    if command == "open":
        data = open(argv[2], "rb").read()
        iterations, salt, nonce, sealed = split(data)
        plain = AESGCM(key_of(argv[3], salt, iterations)).decrypt(nonce, sealed, data[:HEADER])
        sys.stdout.write(plain.decode("utf-8"))
    elif command == "header":
        iterations, salt, nonce, sealed = split(open(argv[2], "rb").read())
        print(iterations, salt.hex(), nonce.hex(), sealed[:-16].hex())
    elif command == "seal":
        iterations = int(argv[4])
        salt, nonce = os.urandom(16), os.urandom(12)
        header = MAGIC + bytes([0, 1, 1]) + struct.pack(">I", iterations) + salt + nonce
        sealed = AESGCM(key_of(argv[3], salt, iterations)).encrypt(nonce, bytes.fromhex(argv[5]), header)
        with open(argv[2], "wb") as out:
            out.write(header + sealed)
    elif command == "toml":
        with open(argv[2], "rb") as source:
            print(json.dumps(tomllib.load(source), ensure_ascii=False))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
