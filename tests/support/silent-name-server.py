#!/usr/bin/env python3
# silent-name-server.py <address> <command> [args...]: takes DNS queries on UDP port 53 of <address>
# and never answers them, for as long as <command> runs, which runs in this process's place (same
# process id, so that whoever started it can signal and wait for it as before).
#
# A resolver asked there waits its whole time-out, as on a network whose name server knows nothing
# of a name; with no one on the port the kernel would refuse the query at once instead. The socket
# is bound before the command starts, so that its first lookup already meets it. The listener is a
# child that the kernel kills (SIGKILL) when the command ends, however it ends: nothing outlives the
# run.
import ctypes
import os
import signal
import socket
import sys

PR_SET_PDEATHSIG = 1


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: silent-name-server.py <address> <command> [args...]\n")
        return 2
    address, command = sys.argv[1], sys.argv[2:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # not inherited by the command
    listener.bind((address, 53))
    command_pid = os.getpid()
    if os.fork() == 0:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != command_pid:  # the command ended before the line above took effect
            os._exit(0)
        # Holds none of the command's pipes (a test runner waits for their end) and no terminal.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.closerange(3, listener.fileno())
        os.closerange(listener.fileno() + 1, 65536)
        os.setsid()
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        while True:
            listener.recv(65536)
    listener.close()
    # Python ignores these for itself; the command gets the dispositions the wrapper was given.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    try:
        os.execvp(command[0], command)
    except OSError as error:
        sys.stderr.write(f"silent-name-server: cannot run {command[0]}: {error}\n")
        return 127


if __name__ == "__main__":
    sys.exit(main())
