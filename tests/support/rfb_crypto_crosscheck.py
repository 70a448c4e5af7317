#!/usr/bin/env python3
"""Checks the VNC login answers, the ARD credentials block and the big-integer arithmetic of our
client against Python integers and python3-cryptography. Usage: rfb_crypto_crosscheck.py TOOL"""
import hashlib
import random
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, modes, algorithms

try:  # newer releases moved TripleDES out of the main algorithms module
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES


def ecb(algorithm, data):
    enc = Cipher(algorithm, modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def vnc_answer(password, challenge):
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in (password[:8] + bytes(8))[:8])
    return ecb(TripleDES(key * 3), challenge)


def ard_answer(g, prime, server_key, user, password, rand):
    n = len(prime)
    p = int.from_bytes(prime, "big")
    x = int.from_bytes(rand[:n], "big")
    public = pow(g, x, p).to_bytes(n, "big")
    shared = pow(int.from_bytes(server_key, "big"), x, p).to_bytes(n, "big")
    key = hashlib.md5(shared).digest()
    block = bytearray((rand[n:n + 128] + bytes(128))[:128])
    for text, at in ((user, 0), (password, 64)):
        t = text[:63]
        block[at:at + len(t)] = t
        block[at + len(t)] = 0
    return ecb(algorithms.AES(key), bytes(block)), public


def h(n):
    return format(n, "x").rjust(2, "0") if n else "00"


def hexint(n):
    s = format(n, "x")
    return "0" + s if len(s) % 2 else s


def main():
    rng = random.Random(20261213)
    lines, expected = [], []

    for bits in (1024, 2048, 4096, 8192):
        for _ in range(3):
            a = rng.getrandbits(bits) | 1 << (bits - 1)
            b = rng.getrandbits(rng.randint(33, bits)) | 1
            lines.append(f"mul {hexint(a)} {hexint(b)}")
            expected.append(hexint(a * b) if a * b else "00")
            lines.append(f"divmod {hexint(a)} {hexint(b)}")
            q, r = divmod(a, b)
            expected.append(f"{hexint(q) if q else '00'} {hexint(r) if r else '00'}")
    # Divisors whose top limb forces q-hat corrections and add-backs.
    for _ in range(40):
        k = rng.randint(2, 6)
        v = (1 << (32 * k - 1)) | rng.getrandbits(32)
        u = v * rng.getrandbits(64) + rng.getrandbits(32 * k - 2)
        q, r = divmod(u, v)
        lines.append(f"divmod {hexint(u)} {hexint(v)}")
        expected.append(f"{hexint(q) if q else '00'} {hexint(r) if r else '00'}")
    for bits in (1024, 2048, 4096):
        for odd in (True, False):
            m = rng.getrandbits(bits) | 1 << (bits - 1)
            m = m | 1 if odd else m & ~1
            b = rng.getrandbits(bits + 64)
            e = rng.getrandbits(bits if bits < 4096 else 512)
            lines.append(f"pow {hexint(b)} {hexint(e)} {hexint(m)}")
            r = pow(b, e, m)
            expected.append(hexint(r) if r else "00")
    m = rng.getrandbits(8192) | 1 << 8191 | 1
    b, e = rng.getrandbits(8192), rng.getrandbits(256)
    lines.append(f"pow {hexint(b)} {hexint(e)} {hexint(m)}")
    expected.append(hexint(pow(b, e, m)))

    for pw in (b"", b"a", b"secret7", b"password", b"longer than eight", bytes([1, 0xFF, 0x31])):
        challenge = rng.randbytes(16)
        lines.append(f"vnc {pw.hex() or '-'} {challenge.hex()}")
        expected.append(vnc_answer(pw, challenge).hex())

    for n in (16, 128, 256):
        prime = (rng.getrandbits(8 * n) | 1 << (8 * n - 1) | 1).to_bytes(n, "big")
        server_key = rng.randbytes(n)
        rand = rng.randbytes(n + 128)
        user, pw = b"user" * rng.randint(1, 20), b"pw" * rng.randint(1, 40)
        g = rng.choice((2, 5, 65535))
        ct, public = ard_answer(g, prime, server_key, user, pw, rand)
        lines.append(f"ard {g} {n} {prime.hex()} {server_key.hex()} {user.hex()} {pw.hex()} {rand.hex()}")
        expected.append(f"{ct.hex()} {public.hex()}")

    out = subprocess.run([sys.argv[1]], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = out.stdout.splitlines()
    failures = 0
    for i, (line, want) in enumerate(zip(lines, expected)):
        have = got[i] if i < len(got) else "<missing>"
        if have != want:
            failures += 1
            print(f"MISMATCH: {line[:60]}...\n  want {want[:80]}\n  have {have[:80]}")
    print(f"{len(lines) - failures}/{len(lines)} agree")
    return 1 if failures or len(got) != len(lines) else 0


if __name__ == "__main__":
    sys.exit(main())
