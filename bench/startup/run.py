#!/usr/bin/env python3
"""Start-up benchmark: the shell against a bare web-view window, same page, same set-up.

Each run starts the program on the panel address inside the e2e harness's private
namespaces (fake platform on 127.0.0.1:443, throwaway CA, Xvfb) and measures:

* load time: from process start to the panel page's load event reaching the fake server;
* peak resident memory (VmHWM) of the process itself, of its WebKit web and network
  processes, and of the whole tree, read once the page has loaded and settled.

Runs of the two programs alternate; each run gets fresh HOME/XDG folders (a first start)
unless --warm is given. Without a shell binary only the bare window is measured.

    bench/startup/run.py [--shell build/src/main/teliv-vantoris] [-n 10]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import time
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402

TIME_TARGET = 1.2
MEMORY_TARGET = 1.3

PANEL_PAGE = """
<main style="font: 16px sans-serif; padding: 2em">
  <h1>Vantoris</h1>
  <p>Start-up benchmark page.</p>
</main>
"""


def default_bare_window() -> str | None:
    for candidate in (os.environ.get(harness.BARE_WINDOW_VAR),
                      os.path.join(REPO, "build", "bench", "startup", "bare_window")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shell", nargs="?", help="the shell binary (teliv-vantoris)")
    parser.add_argument("--bare", default=default_bare_window(), help="the bare_window binary")
    parser.add_argument("-n", "--runs", type=int, default=10, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds to wait after the load event before reading memory")
    parser.add_argument("--timeout", type=float, default=60, help="seconds one start may take")
    parser.add_argument("--warm", action="store_true", help="keep each program's folders across runs")
    parser.add_argument("--keyring", action="store_true",
                        help="give both programs a private session bus with an unlocked keyring")
    parser.add_argument("--url", default=harness.PANEL_URL, help="address both programs open")
    parser.add_argument("--json", help="also write every measurement to this file")
    parser.add_argument("--check", action="store_true", help="exit 1 when the shell misses a target")
    args = parser.parse_args()
    if not args.bare:
        parser.error("bare_window not found; build the target or pass --bare")
    if args.shell and not os.access(args.shell, os.X_OK):
        parser.error(f"{args.shell} is not an executable")
    args.bare = os.path.abspath(args.bare)
    args.shell = os.path.abspath(args.shell) if args.shell else None
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    return args


class Program:
    def __init__(self, name: str, binary: str):
        self.name, self.binary = name, binary
        self.samples: list[dict] = []
        self.dirs: harness.UserDirs | None = None
        self.keyring: harness.Keyring | None = None


def child_kind(name: str) -> str:
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def measure_once(program: Program, server: harness.FakeServer, args, sess: harness.Session,
                 serial: int) -> dict:
    if program.dirs is None or not args.warm:
        if program.keyring:
            program.keyring.stop()
            program.keyring = None
        program.dirs = harness.UserDirs(sess.new_test_dir(f"{program.name}-{serial}"))
        if args.keyring:
            program.keyring = harness.Keyring(program.dirs)
    bus = program.keyring.bus_address if program.keyring else None
    env = program.dirs.env(sess.display(), bus)
    mark = server.recorder.mark()
    proc = harness.Process([program.binary, args.url], env, program.dirs.home, program.dirs.logs,
                           f"{program.name}-{serial}")
    try:
        report = server.wait_report("load", timeout=args.timeout, after=mark)
        load_ms = (report.received - proc.started) * 1000
        time.sleep(args.settle)
        if not proc.running():
            raise harness.HarnessError(f"{program.name} exited early: {proc.tail(20)}")
        rss = {"main": 0, "web": 0, "network": 0, "other": 0}
        for pid, (name, kib) in proc.peak_rss().items():
            rss["main" if pid == proc.pid else child_kind(name)] += kib
    except Exception:
        print(f"{program.name} failed; stderr tail:\n{proc.tail(30)}", file=sys.stderr)
        raise
    finally:
        proc.terminate()
        sess.sweep_orphans()
    rss["total"] = sum(rss.values())
    return {"load_ms": load_ms, **{f"rss_{k}_kib": v for k, v in rss.items()}}


METRICS = [
    ("load_ms", "time to page load (ms)", TIME_TARGET),
    ("rss_main_kib", "peak RSS, process (MiB)", MEMORY_TARGET),
    ("rss_web_kib", "peak RSS, web process (MiB)", None),
    ("rss_network_kib", "peak RSS, network process (MiB)", None),
    ("rss_total_kib", "peak RSS, whole tree (MiB)", MEMORY_TARGET),
]


def summary(samples: list[dict], key: str) -> tuple[float, float, float]:
    values = [s[key] for s in samples]
    scale = 1 / 1024 if key.endswith("_kib") else 1
    return statistics.median(values) * scale, min(values) * scale, max(values) * scale


def cell(figures: tuple[float, float, float]) -> str:
    median, low, high = figures
    return f"{median:8.1f} [{low:.1f}-{high:.1f}]"


def print_table(programs: list[Program]) -> bool:
    """Medians side by side with the ratio shell/bare; True when every target is met."""
    bare, shell = programs[0], programs[1] if len(programs) > 1 else None
    header = f"{'metric':32} {'bare window':>26}"
    if shell:
        header += f" {'shell':>26} {'ratio':>6}  target"
    print(header + "\n" + "-" * (len(header) + (4 if shell else 0)))
    met = True
    for key, label, target in METRICS:
        b = summary(bare.samples, key)
        line = f"{label:32} {cell(b):>26}"
        if shell:
            s = summary(shell.samples, key)
            ratio = s[0] / b[0] if b[0] else float("nan")
            verdict = ""
            if target:
                ok = ratio <= target
                met = met and ok
                verdict = f"<= {target:.1f} {'ok' if ok else 'MISSED'}"
            line += f" {cell(s):>26} {ratio:6.2f}  {verdict}"
        print(line)
    print(f"\nmedian [min-max] of {len(bare.samples)} measured run(s) each; medians are compared.")
    return met


def main() -> int:
    args = parse_args()
    harness.enter_namespace()
    sess = harness.session()
    programs = [Program("bare_window", args.bare)]
    if args.shell:
        programs.append(Program("shell", args.shell))
    server = harness.FakeServer(443)
    server.page(urlsplit(args.url).path or "/", PANEL_PAGE, title="Vantoris")
    try:
        serial = 0
        for round_no in range(args.warmup + args.runs):
            for program in programs:
                serial += 1
                sample = measure_once(program, server, args, sess, serial)
                if round_no >= args.warmup:
                    program.samples.append(sample)
                phase = "warm-up" if round_no < args.warmup else f"run {round_no - args.warmup + 1}"
                print(f"{program.name:12} {phase:8} load {sample['load_ms']:7.1f} ms  "
                      f"RSS main {sample['rss_main_kib'] / 1024:6.1f} MiB  "
                      f"web {sample['rss_web_kib'] / 1024:6.1f}  net {sample['rss_network_kib'] / 1024:6.1f}  "
                      f"total {sample['rss_total_kib'] / 1024:6.1f}", file=sys.stderr)
        print()
        met = print_table(programs)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({p.name: p.samples for p in programs}, f, indent=2)
    finally:
        for program in programs:
            if program.keyring:
                program.keyring.stop()
        server.stop()
        sess.close()
    return 1 if args.check and args.shell and not met else 0


if __name__ == "__main__":
    sys.exit(main())
