#!/usr/bin/env python3
"""Checks agent request signatures with an implementation of its own (python3-cryptography).

Reads a JSON list of cases on stdin; each case holds "method", "path", "bodyHex", "nonce",
"timestamp", "publicKey" (base64 of the raw 32-byte key) and "signature" (base64). Rebuilds the
signed text from the parts and prints one line per case: "1" when the signature verifies, "0" when
it does not. Exits with 77 when the cryptography module is missing.
"""
import base64
import hashlib
import json
import sys

try:
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
except ImportError:
    print("python3-cryptography is not installed", file=sys.stderr)
    sys.exit(77)


def canonical(case):
    body = bytes.fromhex(case["bodyHex"])
    parts = [case["method"].upper(), case["path"], hashlib.sha256(body).hexdigest(), case["nonce"], case["timestamp"]]
    return "\n".join(parts).encode("utf-8")


def verifies(case):
    try:
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(case["publicKey"], validate=True))
        key.verify(base64.b64decode(case["signature"], validate=True), canonical(case))
        return True
    except (InvalidSignature, ValueError):
        return False


for case in json.load(sys.stdin):
    print("1" if verifies(case) else "0")
