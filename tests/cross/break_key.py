#!/usr/bin/env python3
"""The break key on a terminal: at the first pause, or in a console write.

Runs PROGRAM (through an optional runner, such as wine) on a pseudo-terminal
in a scratch copy of FIXTURE (its ELEMENT.DAT and MESSHIFT.DAT), with the
OPTIONs given, types Ctrl+C and prints the lines of the error report (those
that begin with "*ERR*" or " - ") and the exit status; with --json FILE
among the options, also the kind and code of the ending that FILE tells.
So the report of two builds can be compared line for line.

By default the key comes at the first pause, and Enter after it.

With --writing the key comes while the program waits in a console write:
nothing is read from the terminal until its output stops growing (the
terminal's buffer is full, so the program's next write cannot complete),
then Ctrl+C is typed and the output read on to the end. The fixture must
make the program write more than a terminal holds before its first pause
(empty measurements: a thousand progress lines). A key that came between
two writes would change nothing, and the run would end as it would without
it.

usage: break_key.py [--runner WORDS] [--writing] PROGRAM FIXTURE [OPTION...]
"""
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time


def main():
    args = sys.argv[1:]
    runner = []
    writing = False
    while args and args[0] in ("--runner", "--writing"):
        if args[0] == "--runner" and len(args) >= 2:
            runner = args[1].split()
            args = args[2:]
        elif args[0] == "--writing":
            writing = True
            args = args[1:]
        else:
            break
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, fixture, options = args[0], args[1], args[2:]
    work = tempfile.mkdtemp(prefix="mesfit-break-")
    try:
        for name in ("ELEMENT.DAT", "MESSHIFT.DAT"):
            shutil.copy(os.path.join(fixture, name), work)
        return run(runner + [os.path.abspath(program)] + options, work, writing)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Terminal:
    """The master side of the program's pseudo-terminal, and what it read."""

    def __init__(self, fd):
        self.fd = fd
        self.out = bytearray()

    def pump(self, seconds, until=None):
        end = time.time() + seconds
        while time.time() < end:
            if until is not None and until in self.out:
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            self.out.extend(data)
        return until is None

    def queued(self):
        """The bytes written to the terminal that no one has read yet."""
        buf = fcntl.ioctl(self.fd, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", buf)[0]


def at_first_pause(term, work):
    # The first pause comes once PARNEW.DAT is complete.
    end = time.time() + 120
    while time.time() < end:
        path = os.path.join(work, "PARNEW.DAT")
        if os.path.exists(path) and os.path.getsize(path) == 168:
            break
        term.pump(0.1)
    term.pump(1.0)
    os.write(term.fd, b"\x03")
    term.pump(1.0)
    os.write(term.fd, b"\r")
    term.pump(30.0, until=b"in file mesfit\r")


def in_console_write(term, pid):
    # Full once the queue holds some progress lines and has not grown for
    # a second: the program (or the console host between it and the
    # terminal) waits in a write. A slow start may pause after the console
    # host's first bytes; that is no full terminal.
    end = time.time() + 120
    last, since = -1, time.time()
    while time.time() < end:
        time.sleep(0.05)
        now = term.queued()
        if now != last:
            last, since = now, time.time()
        elif now >= 1024 and time.time() - since >= 1.0:
            break
    os.write(term.fd, b"\x03")
    time.sleep(0.5)
    # Read on until the program ends: the terminal need not close with it,
    # since processes it started (the console host) may keep it open.
    end = time.time() + 120
    while time.time() < end:
        if not term.pump(0.2):
            break
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
    return None


def wait_for_end(term, pid):
    end = time.time() + 120
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if not term.pump(0.2):
            time.sleep(0.2)
    return None


def run(command, work, writing):
    pid, fd = pty.fork()
    if pid == 0:
        # The key's signal as a terminal delivers it, whatever the caller
        # ignored (a job started in the background ignores SIGINT).
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.chdir(work)
        os.environ.pop("DISPLAY", None)
        os.environ.pop("WAYLAND_DISPLAY", None)
        os.execvp(command[0], command)
    term = Terminal(fd)
    status = None
    if writing:
        status = in_console_write(term, pid)
    else:
        at_first_pause(term, work)
    term.pump(1.0)
    if status is None:
        status = wait_for_end(term, pid)
    if status is None:
        # A program that never ends fails the comparison instead of
        # holding up the whole test run.
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        print("no ending within 120 seconds")
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(term.out)).decode("latin-1")
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("*ERR*") or line.startswith(" - "):
            print(line)
    print("status", os.waitstatus_to_exitcode(status))
    if "--json" in command:
        path = os.path.join(work, command[command.index("--json") + 1])
        try:
            with open(path, encoding="utf-8") as f:
                ending = json.load(f)["ending"]
            print("json ending", ending["kind"], ending["code"])
        except (OSError, ValueError, KeyError) as e:
            print("json ending unreadable:", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
