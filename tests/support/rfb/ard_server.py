#!/usr/bin/env python3
"""A scripted VNC server that offers only Apple Diffie-Hellman login (security type 30), decrypts the
client's credentials block with python3-cryptography and checks the user name and password in it.
It runs TOOL (our client) against itself: once with the right password, which must connect, and once
with a wrong one, which must be refused with the server's reason. Usage: ard_server.py TOOL"""
import hashlib
import secrets
import socket
import struct
import subprocess
import sys
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, modes, algorithms

USER, PASSWORD = b"zorv", b"s3cret pass"
# The 1024-bit MODP group of RFC 2409 (Oakley group 2), generator 2.
PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
KEY_LENGTH = 128


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("client closed")
        data += chunk
    return data


def serve_one(listener, outcome):
    conn, _ = listener.accept()
    with conn:
        conn.sendall(b"RFB 003.008\n")
        if recv_exact(conn, 12) != b"RFB 003.008\n":
            outcome.append("bad version")
            return
        conn.sendall(bytes([1, 30]))
        if recv_exact(conn, 1) != bytes([30]):
            outcome.append("type 30 not chosen")
            return
        private = secrets.randbelow(PRIME - 2) + 1
        public = pow(2, private, PRIME)
        conn.sendall(struct.pack(">HH", 2, KEY_LENGTH) + PRIME.to_bytes(KEY_LENGTH, "big") +
                     public.to_bytes(KEY_LENGTH, "big"))
        block = recv_exact(conn, 128)
        client_public = int.from_bytes(recv_exact(conn, KEY_LENGTH), "big")
        shared = pow(client_public, private, PRIME).to_bytes(KEY_LENGTH, "big")
        dec = Cipher(algorithms.AES(hashlib.md5(shared).digest()), modes.ECB()).decryptor()
        plain = dec.update(block) + dec.finalize()
        user = plain[:64].split(b"\0", 1)[0]
        password = plain[64:].split(b"\0", 1)[0]
        if user != USER or password != PASSWORD:
            reason = b"Authentication failure for " + user
            conn.sendall(struct.pack(">II", 1, len(reason)) + reason)
            outcome.append("refused")
            return
        conn.sendall(struct.pack(">I", 0))
        recv_exact(conn, 1)  # ClientInit
        name = b"ard-test"
        pixel_format = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])
        conn.sendall(struct.pack(">HH", 16, 8) + pixel_format + struct.pack(">I", len(name)) + name)
        recv_exact(conn, 20 + 28 + 10)  # SetPixelFormat, SetEncodings, the first update request
        outcome.append("accepted")


def run(tool, password):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    outcome = []
    server = threading.Thread(target=serve_one, args=(listener, outcome), daemon=True)
    server.start()
    port = listener.getsockname()[1]
    result = subprocess.run([tool, str(port), USER.decode(), password], capture_output=True, text=True, timeout=60)
    server.join(30)
    listener.close()
    return result.stdout.strip(), outcome


def main():
    tool = sys.argv[1]
    failures = []
    line, outcome = run(tool, PASSWORD.decode())
    if line != "connected ard-test 16x8" or outcome != ["accepted"]:
        failures.append(f"right password: client said {line!r}, server saw {outcome}")
    line, outcome = run(tool, "wrong")
    if line != "disconnected VNC authentication failed: Authentication failure for zorv" or outcome != ["refused"]:
        failures.append(f"wrong password: client said {line!r}, server saw {outcome}")
    for f in failures:
        print(f)
    print("ok" if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
