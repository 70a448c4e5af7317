#!/usr/bin/env python3
"""Checks chat device blocks with an implementation of its own (python3-cryptography).

Reads a JSON list of cases on stdin; each case holds "device" (the block as sent: "id", "publicKey"
and "signature" in base64url without padding, "signedAt", "nonce") and "client" ("clientId",
"clientMode", "role", "scopes", "token" or null, "platform" and "deviceFamily" or null). Rebuilds the
signed text from the client fields and the block's own "signedAt" and "nonce", checks that the id
is the SHA-256 of the public key, and prints one line per case: "1" when everything verifies, "0"
when not. Exits with 77 when the cryptography module is missing.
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


def b64url(text):
    if "=" in text or "+" in text or "/" in text:
        raise ValueError("not base64url without padding")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def normalised(value):
    if value is None:
        return ""
    lowered = value.strip()
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in lowered)


def payload(device, client):
    fields = ["v3", device["id"], client["clientId"], client["clientMode"], client["role"],
              ",".join(client["scopes"]), str(device["signedAt"]), client["token"] or "", device["nonce"],
              normalised(client["platform"]), normalised(client["deviceFamily"])]
    return "|".join(fields).encode("utf-8")


def verifies(case):
    device, client = case["device"], case["client"]
    try:
        raw = b64url(device["publicKey"])
        if hashlib.sha256(raw).hexdigest() != device["id"]:
            return False
        Ed25519PublicKey.from_public_bytes(raw).verify(b64url(device["signature"]), payload(device, client))
        return True
    except (InvalidSignature, ValueError):
        return False


for case in json.load(sys.stdin):
    print("1" if verifies(case) else "0")
