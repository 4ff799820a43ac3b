#!/usr/bin/env python3
"""The plot window's display lost at every step of its X conversation: the
program runs on the sample with its X connections through a proxy
(x_proxy.py) to a private Xvfb, uncut to count the clients' messages (n),
then once for each k in 1..n with every connection cut right after the
k-th message. Losing the window must not cost the run: each one ends with
status 0, its console output the same bytes as the uncut run's (the RMS
ERROR line last), the summary on standard error, an ending of kind
"normal" in its JSON results and no core file. A cut is placed by message,
not by time, so each k loses the display at the same point of the clients'
conversation on every run.

usage: window_loss.py MESFIT SAMPLE_FOLDER

Ends with status 77 (skipped) when there is no Xvfb, or when the program
opens no X connection (built without its window).
"""
import concurrent.futures
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x_proxy import XProxy  # noqa: E402

GUARD = 120  # seconds: against a hang only, far beyond a run's time
PARALLEL = 4
REFERENCE_RUNS = 3
SUMMARY_MARK = b"Final set of parameters"


def start_xvfb(env):
    read_end, write_end = os.pipe()
    # -noreset: a server that resets when its last client goes drops the
    # connections that arrive meanwhile, the next run's among them.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], env=env, pass_fds=[write_end],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # Xvfb writes its display once it accepts clients; EOF means it ended.
    text = b""
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], GUARD)
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    if not text.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        return None, None
    return xvfb, int(text)


def run(mesfit, sample, env, server_display, cut_at, reference_out=None):
    """Runs the program once with its display through a proxy; returns the
    proxy's message count, the stdout and the list of what went wrong."""
    proxy = XProxy(server_display, cut_at)
    faults = []
    with tempfile.TemporaryDirectory(prefix="window-loss-") as folder:
        for name in os.listdir(sample):
            shutil.copy(os.path.join(sample, name), folder)
        child_env = dict(env, DISPLAY=":%d" % proxy.display)
        # A group of its own, so that a hung run goes with any process it started.
        child = subprocess.Popen([mesfit, "--json", "r.json", "--summary"], cwd=folder, env=child_env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 process_group=0)
        try:
            # Both pauses' lines at once: the window opens and closes within the run either way.
            out, err = child.communicate(b"\n\n", timeout=GUARD)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            out, err = child.communicate()
            faults.append("output still open after %d s" % GUARD)
        proxy.close()
        status = child.returncode
        if status < 0:
            faults.append("killed by %s" % signal.Signals(-status).name)
        elif status != 0:
            faults.append("exit status %d" % status)
        lines = out.splitlines()
        if not lines or not lines[-1].startswith(b"RMS ERROR="):
            faults.append("stdout ends %r, not RMS ERROR=" % (lines[-1].decode(errors="replace") if lines else ""))
        if reference_out is not None and out != reference_out:
            faults.append("stdout differs from the uncut run's")
        if SUMMARY_MARK not in err:
            faults.append("no summary on stderr")
        try:
            with open(os.path.join(folder, "r.json")) as f:
                kind = json.load(f)["ending"]["kind"]
            if kind != "normal":
                faults.append("ending kind %r" % kind)
        except (OSError, ValueError, KeyError, TypeError) as e:
            faults.append("no readable r.json ending (%s)" % e)
        cores = [n for n in os.listdir(folder) if n == "core" or n.startswith("core.")]
        if cores:
            faults.append("core file %s" % ", ".join(cores))
        if faults and err.strip():
            faults.append("stderr ends %r" % err.strip().splitlines()[-1][-200:].decode(errors="replace"))
    return proxy.messages, out, faults


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: window_loss.py MESFIT SAMPLE_FOLDER\n")
        return 2
    mesfit, sample = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if shutil.which("Xvfb") is None:
        print("skipped: no Xvfb")
        return 77
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    xvfb, server_display = start_xvfb(env)
    if xvfb is None:
        print("skipped: Xvfb did not start")
        return 77
    started = time.monotonic()
    try:
        # Both lines are there from the start, so the window may be told to
        # close at different points of its conversation: the longest of a
        # few uncut runs gives the cuts to make.
        n = 0
        reference_out = None
        for _ in range(REFERENCE_RUNS):
            sent, out, faults = run(mesfit, sample, env, server_display, None, reference_out)
            if faults:
                print("an uncut run failed: " + "; ".join(faults))
                return 1
            n = max(n, sent)
            reference_out = out
        if n == 0:
            print("skipped: the program opened no X connection (no window in this build?)")
            return 77
        print("the window's X clients sent up to %d messages" % n, flush=True)
        failed = []
        uncut = []
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            runs = {k: pool.submit(run, mesfit, sample, env, server_display, k, reference_out)
                    for k in range(1, n + 1)}
            for k, future in runs.items():
                sent, _, faults = future.result()
                if sent < k:
                    uncut.append(k)
                if faults:
                    failed.append(k)
                    print("k=%d: %s" % (k, "; ".join(faults)), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait(GUARD)
    if uncut:
        print("runs whose client ended before its cut: k=%s" % ",".join(map(str, uncut)))
    print("window loss after each of %d X messages: %d passed, %d failed (%.0f s)"
          % (n, n - len(failed), len(failed), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
