#!/usr/bin/env python3
"""The benchmark table of `make bench`.

Runs, on a build made with -DMESFIT_BENCH=ON:
  - the program on the bundled sample without a display, as a whole process
    under callgrind (instructions, and the dynamic loader's share);
  - one fit to convergence under callgrind, the program's routines against
    the bare loop of the same arithmetic (bench_fit --count), per iteration;
  - the power against the C library's pow (bench_realpow);
  - the field conversions against the C library (bench_fields);
  - a fit of the anchor set m50 from Python, the module's mesfit.fit against
    scipy.optimize.least_squares (method 'lm', analytic Jacobian) in the
    same process, the median of at least 200 calls each
    (bench/bench_python.py, under Debian's /usr/bin/python3); skipped
    without the module, scipy or ../shared/bench;
  - a headless --batch run of each anchor data set of ../shared/bench (from
    the project's root) against the bare C kernel there, both whole
    processes under callgrind with an empty environment (valgrind cannot
    arm the floating-point traps, so the program takes its flag-polling
    path); skipped when ../shared/bench is absent;
and prints one table. With --baseline REV the same is measured on a build
of revision REV in the same run, so that before and after can be compared.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(SOURCE, "examples", "sample")
ANCHORS = os.path.join(os.path.dirname(SOURCE), "shared", "bench")
ANCHOR_SETS = ["m50", "m99"]
BENCH_TARGETS = ["mesfit", "bench_fit", "bench_realpow", "bench_fields"]


def headless_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


# The whole run is measured in a fixed small environment: the dynamic
# loader looks at every variable (its tunables), about 500 instructions
# each, so the figure would otherwise follow whoever runs it.
def fixed_env():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/"), "LANG": "C"}


def callgrind(cmd, cwd, stdin=b"", toggle=None, env=None):
    """Instructions counted by callgrind, and the output file's text."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        args = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
        if toggle:
            args.append("--toggle-collect=" + toggle)
        r = subprocess.run(args + cmd, cwd=cwd, input=stdin, env=env if env is not None else headless_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with open(out) as f:
            text = f.read()
    m = re.search(r"^totals:\s+(\d+)", text, re.M) or re.search(r"^summary:\s+(\d+)", text, re.M)
    return int(m.group(1)), text, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def loader_share(cg_text):
    """Instructions spent in the dynamic loader itself, from callgrind's self
    costs (the cost line after a calls= line is a call's inclusive cost)."""
    names = {}
    current = ""
    after_call = False
    total = 0
    for line in cg_text.splitlines():
        if line.startswith(("ob=", "cob=")):
            # Both name objects through one table of compressed names.
            key, _, rest = line.partition("=")
            m = re.match(r"\((\d+)\)\s*(.*)", rest)
            name = rest
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                name = names.get(m.group(1), "")
            if key == "ob":
                current = name
        elif line.startswith("calls="):
            after_call = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            if not after_call and "ld-linux" in current:
                parts = line.split()
                if len(parts) >= 2:
                    total += int(parts[1])
            after_call = False
    return total


def whole_run(build, env):
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(SAMPLE):
            if name.upper().endswith(".DAT"):
                shutil.copy(os.path.join(SAMPLE, name), tmp)
        total, text, _, _ = callgrind([os.path.join(build, "mesfit")], tmp, stdin=b"\n\n", env=env)
    return total, loader_share(text)


def kernel_program(tmp):
    """The bare C kernel of ../shared/bench, built as its README says."""
    exe = os.path.join(tmp, "kernel")
    subprocess.run(["gcc", "-O2", "-ffp-contract=off", "-o", exe, os.path.join(ANCHORS, "kernel.c"), "-lm"],
                   check=True)
    return exe


def anchor_runs(build):
    """{set: (mesfit's instructions, the kernel's)} for each anchor data set,
    each program in a scratch copy of the set; {} without ../shared/bench."""
    if not os.path.isfile(os.path.join(ANCHORS, "kernel.c")):
        return {}
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        kernel = kernel_program(tmp)
        for name in ANCHOR_SETS:
            data = os.path.join(ANCHORS, "data", name)
            if not os.path.isdir(data):
                continue
            counts = []
            for cmd, stdin in (([os.path.join(build, "mesfit"), "--batch"], b"\n\n"), ([kernel, "."], b"")):
                run_dir = os.path.join(tmp, name + "-" + os.path.basename(cmd[0]))
                shutil.copytree(data, run_dir)
                for f in os.listdir(run_dir):
                    os.chmod(os.path.join(run_dir, f), 0o644)
                counts.append(callgrind(cmd, run_dir, stdin=stdin, env={})[0])
            out[name] = tuple(counts)
    return out


def python_fit(build):
    """(mesfit.fit's median, scipy's) in seconds on m50, or None."""
    data = os.path.join(ANCHORS, "data", "m50")
    module = os.path.join(build, "pymesfit")
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    if not os.path.isdir(data) or not os.path.isdir(os.path.join(module, "mesfit")):
        return None
    env = dict(os.environ, PYTHONPATH=module)
    out = subprocess.run([python, os.path.join(SOURCE, "bench", "bench_python.py"), data, "200"],
                         stdout=subprocess.PIPE, env=env)
    if out.returncode != 0:
        return None
    r = json.loads(out.stdout)
    return r["mesfit"], r["scipy"]


def fit_iteration(build):
    prog = os.path.join(build, "bench", "bench_fit")
    fit, _, out, _ = callgrind([prog, "--count", "converge"], SOURCE, toggle="*run_fit*")
    bare, _, _, err = callgrind([prog, "--count", "bare-converge"], SOURCE, toggle="*bare_fit*")
    iterations = len([l for l in out.splitlines() if l.strip()])
    m = re.search(r"iterations (\d+)", err)
    bare_iterations = int(m.group(1)) if m else iterations
    return fit / max(iterations, 1), bare / max(bare_iterations, 1), iterations


def google_bench(prog):
    """Median real time in ns of each benchmark of `prog`."""
    r = subprocess.run([prog, "--benchmark_format=json", "--benchmark_min_time=0.1",
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    times = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            times[b["run_name"]] = b["real_time"] * scale
    return times


# Each row: what, the program's benchmark, the reference's benchmark.
POWER_ROWS = [
    ("power, exponent -0.887", "BM_real_power/random_e:0", "BM_std_pow/random_e:0"),
    ("power, random exponents", "BM_real_power/random_e:1", "BM_std_pow/random_e:1"),
    ("power, dependent calls", "BM_real_power_chained", "BM_std_pow_chained"),
]
FIELD_ROWS = [
    ("put_real F20.14 / snprintf %20.14f", "BM_put_real_F20_14", "BM_snprintf_20_14f"),
    ("put_real F10.3 / snprintf %10.3f", "BM_put_real_F10_3", "BM_snprintf_10_3f"),
    ("get_real F10.3 / strtod", "BM_get_real_F10_3", "BM_strtod_10"),
]


def measure(build):
    m = {}
    m["whole"], m["loader"] = whole_run(build, fixed_env())
    m["whole_here"], _ = whole_run(build, headless_env())
    m["fit"], m["bare"], m["iterations"] = fit_iteration(build)
    m["pow"] = google_bench(os.path.join(build, "bench", "bench_realpow"))
    m["fields"] = google_bench(os.path.join(build, "bench", "bench_fields"))
    m["anchors"] = anchor_runs(build)
    m["python"] = python_fit(build)
    return m


def baseline_build(rev, root, jobs):
    src = os.path.join(root, "src")
    build = os.path.join(root, "build")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", SOURCE, "archive", rev], stdout=subprocess.PIPE, check=True)
    subprocess.run(["tar", "-x", "-C", src], input=archive.stdout, check=True)
    subprocess.run(["cmake", "-S", src, "-B", build, "-DMESFIT_BENCH=ON", "-DCMAKE_BUILD_TYPE=Release"],
                   stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "--build", build, "-j", str(jobs), "--target"] + BENCH_TARGETS,
                   stdout=subprocess.DEVNULL, check=True)
    return build


def rows(m):
    """(label, value, reference, ratio) of one build."""
    out = [
        ("headless run of the sample, whole process [instr]", m["whole"], None, None),
        ("  of it in the dynamic loader [instr]", m["loader"], None, None),
        (f"  the same in this environment ({len(headless_env())} variables)", m["whole_here"], None, None),
        ("fit iteration: routines / bare loop [instr]", m["fit"], m["bare"], m["fit"] / m["bare"]),
    ]
    for label, mine, ref in POWER_ROWS:
        if mine in m["pow"] and ref in m["pow"]:
            out.append((label + " / glibc pow [ns]", m["pow"][mine], m["pow"][ref], m["pow"][mine] / m["pow"][ref]))
    # Variants the power may add (for example one with fused multiply-adds).
    for name, t in sorted(m["pow"].items()):
        if name.startswith("BM_real_power_") and name not in {r[1] for r in POWER_ROWS}:
            ref = "BM_std_pow/random_e:1" if name.endswith(":1") else "BM_std_pow/random_e:0"
            if ref in m["pow"]:
                out.append((name[3:] + " / glibc pow [ns]", t, m["pow"][ref], t / m["pow"][ref]))
    for name in ANCHOR_SETS:
        if name in m["anchors"]:
            mine, ref = m["anchors"][name]
            out.append((f"--batch run of {name} / bare C kernel [instr]", mine, ref, mine / ref))
    if m.get("python"):
        mine, ref = m["python"]
        out.append(("Python fit of m50 / scipy least_squares lm [us]", mine * 1e6, ref * 1e6, mine / ref))
    for label, mine, ref in FIELD_ROWS:
        if mine in m["fields"] and ref in m["fields"]:
            out.append((label + " [ns]", m["fields"][mine], m["fields"][ref], m["fields"][mine] / m["fields"][ref]))
    return out


def fmt(v):
    if v is None:
        return ""
    if isinstance(v, int) or v >= 1000:
        return f"{v:,.0f}"
    return f"{v:.1f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--baseline", default="")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    now = rows(measure(build))
    before = None
    if a.baseline:
        rev = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", a.baseline], stdout=subprocess.PIPE,
                             check=True).stdout.decode().strip()
        base = baseline_build(a.baseline, os.path.join(build, "baseline"), a.jobs)
        before = {r[0]: r for r in rows(measure(base))}
    head = f"{'':56} {'now':>12} {'reference':>10} {'ratio':>6}"
    if before is not None:
        head += f" | {'before ' + rev:>14} {'reference':>10} {'ratio':>6}"
    print(head)
    print("-" * len(head))
    for label, v, ref, ratio in now:
        line = f"{label:56} {fmt(v):>12} {fmt(ref):>10} {(f'{ratio:.2f}' if ratio else ''):>6}"
        if before is not None:
            b = before.get(label)
            if b:
                line += f" | {fmt(b[1]):>14} {fmt(b[2]):>10} {(f'{b[3]:.2f}' if b[3] else ''):>6}"
            else:
                line += f" | {'-':>14}"
        print(line)
    print("(instructions counted by callgrind, the whole run with only PATH, HOME and LANG=C set,")
    print(" the anchor runs with none; times are medians of 5 runs; reference = the bare loop,")
    print(" the C library or the bare C kernel of ../shared/bench)")
    if not os.path.isfile(os.path.join(ANCHORS, "kernel.c")):
        print("(no ../shared/bench beside the project: the anchor runs are skipped)")


if __name__ == "__main__":
    sys.exit(main())
