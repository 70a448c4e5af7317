#!/usr/bin/env python3
"""An independent reader and writer of the vault's sealed file (python3-cryptography).

  vault_crosscheck.py open-key HEXKEY FILE
  vault_crosscheck.py open-passphrase PASSPHRASE SALTFILE ITERATIONS FILE
  vault_crosscheck.py seal-key HEXKEY JSONFILE OUTFILE
  vault_crosscheck.py summarize-key HEXKEY FILE
  vault_crosscheck.py probe

open-* print the JSON text inside FILE (12-byte nonce, ciphertext, 16-byte tag; AES-GCM, no
additional data); seal-key seals the bytes of JSONFILE into OUTFILE; summarize-key prints, one "name=value" a line, the snapshot's
scope and how many credentials, profiles, tombstones and records of each SSH list it holds; probe does nothing. Exit status 2 when the
cryptography module is missing.
"""
import hashlib
import json
import os
import sys

try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:
    sys.exit(2)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def open_box(key, sealed):
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None)


def main(args):
    if args[0] == "probe":
        return
    if args[0] == "open-key":
        sys.stdout.buffer.write(open_box(bytes.fromhex(args[1]), read(args[2])))
    elif args[0] == "open-passphrase":
        key = hashlib.pbkdf2_hmac("sha256", args[1].encode("utf-8"), read(args[2]), int(args[3]), 32)
        sys.stdout.buffer.write(open_box(key, read(args[4])))
    elif args[0] == "summarize-key":
        snapshot = json.loads(open_box(bytes.fromhex(args[1]), read(args[2])))
        print("syncScope=%s" % snapshot.get("syncScope"))
        for name in ("credentials", "profiles", "tombstones"):
            print("%s=%d" % (name, len(snapshot.get(name) or {})))
        for name, records in sorted((snapshot.get("ssh") or {}).items()):
            if isinstance(records, list):
                print("ssh.%s=%d" % (name, len(records)))
    elif args[0] == "seal-key":
        nonce = os.urandom(12)
        sealed = nonce + AESGCM(bytes.fromhex(args[1])).encrypt(nonce, read(args[2]), None)
        with open(args[3], "wb") as f:
            f.write(sealed)
    else:
        sys.exit("unknown command " + args[0])


if __name__ == "__main__":
    main(sys.argv[1:])
