#!/usr/bin/env python3
"""The break key at the first pause, on a terminal.

Runs PROGRAM (through an optional runner, such as wine) on a pseudo-terminal
in a scratch copy of FIXTURE (its ELEMENT.DAT and MESSHIFT.DAT), waits for
the first pause, types Ctrl+C and then Enter, and prints the lines of the
error report (those that begin with "*ERR*" or " - ") and the exit status.
So the report of two builds can be compared line for line.

usage: break_key.py [--runner WORDS] PROGRAM FIXTURE
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time


def main():
    args = sys.argv[1:]
    runner = []
    if len(args) >= 2 and args[0] == "--runner":
        runner = args[1].split()
        args = args[2:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, fixture = args
    work = tempfile.mkdtemp(prefix="mesfit-break-")
    try:
        for name in ("ELEMENT.DAT", "MESSHIFT.DAT"):
            shutil.copy(os.path.join(fixture, name), work)
        return run(runner + [os.path.abspath(program)], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(command, work):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.execvp(command[0], command)
    out = bytearray()

    def pump(seconds, until=None):
        end = time.time() + seconds
        while time.time() < end:
            if until is not None and until in out:
                return True
            ready, _, _ = select.select([fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)
        return until is None

    # The first pause comes once PARNEW.DAT is complete.
    end = time.time() + 120
    while time.time() < end:
        path = os.path.join(work, "PARNEW.DAT")
        if os.path.exists(path) and os.path.getsize(path) == 168:
            break
        pump(0.1)
    pump(1.0)
    os.write(fd, b"\x03")
    pump(1.0)
    os.write(fd, b"\r")
    pump(30.0, until=b"in file mesfit\r")
    pump(1.0)
    _, status = os.waitpid(pid, 0)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(out)).decode("latin-1")
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("*ERR*") or line.startswith(" - "):
            print(line)
    print("status", os.waitstatus_to_exitcode(status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
