#!/usr/bin/env python3
"""Flood benchmark: what a hostile page's flood of large calls costs the UI process, against the floor.

A foreign page with no rights at all (https://evil.example/flood) dispatches --calls calls of
--size-mib MiB each at once, without awaiting answers, in one of two kinds:

* plain: hand-written `tether:call` events, "<id>\\n"teliv_app_ready"\\n{"a":{"x":"<text>"}}";
  the page lets go when every call is answered;
* announced: per call a `tether:bulk` event with the text, then a `tether:call` event
  "<id>\\n"tts_speak"\\n{"a":{},"k":"text"}"; the page then keeps its main thread busy for 10 s,
  so that no body could follow, and lets go.

The text is built once and the same string is passed with every call. Inside the e2e harness's
private namespaces (fake platform on 127.0.0.1:443, Xvfb) each launch runs the real shell (on
the panel address, whose page goes on to the foreign page) or bare_flood (the floor: a web view
whose private world relays the calls as the shell's does, to a handler that drops each one, on
the foreign page directly), and measures its own process, not the web process:

* idle RSS: median of VmRSS samples over 3 s after the page is ready, before the flood;
* peak RSS: VmHWM when the page lets go, the high-water mark reset as the flood starts
  (and the highest VmRSS sampled every 50 ms, as a check);
* --after-s seconds after the page let go: VmRSS, and the main thread's CPU time (utime +
  stime) over those seconds.

The page reports "ready", "building", "let go" and "end", and takes its next step (build, go,
end) only when the benchmark releases it, so the phases follow each other by order. Launches alternate shell and bare (--runs of each per kind); the
shell's peak is divided by the bare peak of the same run. The machine is shared: only figures
against the floor of the same run count.

    bench/flood/run.py [--shell teliv-vantoris] [--bare bare_flood] [--runs 3] [--json out.json]

Measure an optimised build (-DCMAKE_BUILD_TYPE=Release).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402

# Goals for the shell.
PEAK_GOAL = 1.25          # peak RSS / the floor's peak RSS, at most
AFTER_RSS_GOAL = 10.0     # RSS after the flood, percent above its own idle RSS, at most
AFTER_CPU_GOAL_MS = 200   # main-thread CPU time over the after period, below

FOREIGN_HOST = "evil.example"
FLOOD_PATH = "/flood"
FLOOD_URL = f"https://{FOREIGN_HOST}{FLOOD_PATH}"
IDLE_S = 3.0
SAMPLE_S = 0.05
BUSY_MS = 10_000
# Call ids far above the page API's own, whose answers the page API would take for its calls.
FIRST_ID = 1_000_000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

PANEL_PAGE = f"<script>location.replace({json.dumps(FLOOD_URL)});</script>"

# Reports "ready"; on "build" makes its text (eight ASCII characters over and over: with "." it
# is no base64, which the shell's private world would decode as bytes) and reports "building";
# floods on "go" and reports "let go" once every call is answered (plain) or its busy loop is
# over (announced); on "end" reports what was answered by then.
FLOOD_JS = r"""
<script>
(async () => {
  const cfg = %(config)s;
  const step = name => fetch("/flood/step?name=" + name, {cache: "no-store"});
  const answers = {};
  let answered = 0, allAnswered;
  const everyAnswer = new Promise(resolve => { allAnswered = resolve; });
  document.addEventListener("tether:reply", e => {
    const detail = String(e.detail), cut = detail.indexOf("\n");
    if (!(Number(detail.slice(0, cut)) >= cfg.first_id)) return;
    const text = detail.slice(cut + 1, cut + 201);
    answers[text] = (answers[text] || 0) + 1;
    if (++answered === cfg.calls) allAnswered();
  }, true);
  await __report("ready");
  await step("build");
  const text = "flood.. ".repeat(cfg.size / 8);
  const bulk = cfg.kind === "announced" ? text : null;
  const rest = bulk === null ? '\n"teliv_app_ready"\n{"a":{"x":"' + text + '"}}'
                             : '\n"tts_speak"\n{"a":{},"k":"text"}';
  await __report("building", {length: text.length});
  await step("go");
  for (let i = 0; i < cfg.calls; i++) {
    if (bulk !== null) document.dispatchEvent(new CustomEvent("tether:bulk", {detail: bulk}));
    document.dispatchEvent(new CustomEvent("tether:call", {detail: (cfg.first_id + i) + rest}));
  }
  if (bulk === null) {
    await everyAnswer;
  } else {
    const until = performance.now() + cfg.busy_ms;
    while (performance.now() < until) {}
  }
  await __report("let go", {answered, answers});
  await step("end");
  __report("end", {answered, answers});
})();
</script>
"""


class Steps:
    """Holds the page's request for a step until the benchmark opens that step."""

    NAMES = ("build", "go", "end")

    def __init__(self, timeout: float):
        self.timeout = timeout
        self.opened = {name: threading.Event() for name in self.NAMES}

    def wait(self, request):
        step = self.opened.get(request.arg("name", ""))
        if step is None:
            return harness.Response(b"", 400)
        return "" if step.wait(self.timeout) else harness.Response(b"", 504)

    def open(self, name: str):
        self.opened[name].set()

    def open_all(self):
        for step in self.opened.values():
            step.set()


def memory_kib(pid: int, key: str) -> int:
    """A figure of /proc/<pid>/status in KiB (VmRSS, VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise harness.HarnessError(f"no {key} for process {pid}")


def main_thread_cpu_ms(pid: int) -> float:
    """utime + stime of the process's main thread."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / CLOCK_TICKS


def reset_peak(pid: int):
    """Makes VmHWM start again from the current VmRSS."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Sampler:
    """VmRSS every SAMPLE_S in a thread of its own: the samples and their highest."""

    def __init__(self, pid: int):
        self.pid = pid
        self.samples: list[int] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                self.samples.append(memory_kib(self.pid, "VmRSS"))
            except OSError:
                return
            if self._stop.wait(SAMPLE_S):
                return

    def stop(self) -> list[int]:
        self._stop.set()
        self._thread.join()
        return self.samples


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    build = os.path.join(REPO, "build")
    parser.add_argument("--shell", default=os.environ.get(harness.SHELL_BIN_VAR) or
                        os.path.join(build, "src", "main", "teliv-vantoris"), help="the shell binary")
    parser.add_argument("--bare", default=os.path.join(build, "bench", "flood", "bare_flood"),
                        help="the bare reference program (bare_flood)")
    parser.add_argument("--runs", type=int, default=3, help="launches of each program per kind")
    parser.add_argument("--calls", type=int, default=96, help="calls dispatched at once")
    parser.add_argument("--size-mib", type=int, default=32, help="MiB of text per call")
    parser.add_argument("--kinds", nargs="+", choices=("plain", "announced"), default=["plain", "announced"])
    parser.add_argument("--after-s", type=float, default=20, help="seconds measured after the page let go")
    parser.add_argument("--timeout", type=float, default=300, help="seconds one step of a launch may take")
    parser.add_argument("--json", help="also write every launch's figures to this file")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    for name in ("shell", "bare"):
        path = getattr(args, name)
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable; build it or pass its path")
        setattr(args, name, os.path.abspath(path))
    if args.runs < 1 or args.calls < 1 or args.size_mib < 1:
        parser.error("--runs, --calls and --size-mib must be at least 1")
    return args


def wait_page(server, kind: str, mark: int, timeout: float) -> harness.Report:
    """The page's next report of `kind`; a script error on the page fails the launch."""
    report = server.wait_report(lambda r: r.kind in (kind, "js-error"), timeout=timeout, after=mark)
    if report.kind == "js-error":
        raise harness.HarnessError(f"the flood page failed: {report.get('message')}")
    return report


def measure(proc: harness.Process, server, steps: Steps, mark: int, args) -> dict:
    """The figures of one launch, the page led through its steps."""
    pid = proc.pid
    wait_page(server, "ready", mark, args.timeout)
    idle = Sampler(pid)
    time.sleep(IDLE_S)
    idle_kib = statistics.median(idle.stop())

    steps.open("build")
    wait_page(server, "building", mark, args.timeout)
    reset_peak(pid)
    flood = Sampler(pid)
    started = time.monotonic()
    steps.open("go")
    let_go = wait_page(server, "let go", mark, args.timeout)
    peak_kib = memory_kib(pid, "VmHWM")
    cpu_before_ms = main_thread_cpu_ms(pid)
    flood_s = let_go.received - started

    time.sleep(args.after_s)
    after_kib = memory_kib(pid, "VmRSS")
    cpu_ms = main_thread_cpu_ms(pid) - cpu_before_ms
    peak_end_kib = memory_kib(pid, "VmHWM")
    sampled = flood.stop()
    steps.open("end")
    end = wait_page(server, "end", mark, args.timeout)
    return {"idle_kib": idle_kib, "peak_kib": peak_kib, "peak_sampled_kib": max(sampled),
            "peak_end_kib": peak_end_kib, "after_kib": after_kib, "after_cpu_ms": cpu_ms,
            "after_above_idle_pct": (after_kib - idle_kib) * 100 / idle_kib, "flood_s": flood_s,
            "answered_at_let_go": let_go["answered"], "answered_at_end": end["answered"],
            "answers_at_end": end["answers"]}


def launch(name: str, kind: str, serial: int, args, sess, server) -> dict:
    """One launch of `name` ("shell" or "bare") with a flood of `kind`: its figures."""
    config = {"kind": kind, "calls": args.calls, "size": args.size_mib << 20, "busy_ms": BUSY_MS,
              "first_id": FIRST_ID}
    steps = Steps(args.timeout)
    routes = [server.page(FLOOD_PATH, FLOOD_JS % {"config": json.dumps(config)}, host=FOREIGN_HOST,
                          title="flood", report_load=False),
              server.route("/flood/step", host=FOREIGN_HOST, handler=steps.wait)]
    label = f"{name}-{kind}-{serial}"
    dirs = harness.UserDirs(sess.new_test_dir(label))
    argv = [args.shell] if name == "shell" else [args.bare, FLOOD_URL]
    mark = server.recorder.mark()
    proc = harness.Process(argv, dirs.env(sess.display()), dirs.home, dirs.logs, label)
    try:
        return measure(proc, server, steps, mark, args)
    except Exception:
        print(f"{label}'s stderr tail:\n{proc.tail(30)}", file=sys.stderr)
        raise
    finally:
        steps.open_all()
        proc.terminate()
        sess.sweep_orphans()
        for route in routes:
            server.unroute(route)


def run(args) -> dict[str, dict[str, list[dict]]]:
    sess = harness.session()
    server = harness.FakeServer(443)
    server.page("/app/vantoris", PANEL_PAGE, title="Vantoris", report_load=False)
    results = {kind: {"shell": [], "bare": []} for kind in args.kinds}
    try:
        for kind in args.kinds:
            for serial in range(args.runs):
                for name in ("shell", "bare"):
                    figures = launch(name, kind, serial, args, sess, server)
                    results[kind][name].append(figures)
                    print(f"  {kind} run {serial + 1}/{args.runs}: {name:5} idle {figures['idle_kib'] / 1024:.0f} "
                          f"peak {figures['peak_kib'] / 1024:.0f} after {figures['after_kib'] / 1024:.0f} MiB, "
                          f"cpu {figures['after_cpu_ms']:.0f} ms, flood {figures['flood_s']:.1f} s",
                          file=sys.stderr)
    finally:
        server.stop()
    return results


def spread(values: list[float], unit: str = "", digits: int = 0) -> str:
    return (f"{statistics.median(values):.{digits}f}{unit} "
            f"[{min(values):.{digits}f}-{max(values):.{digits}f}]")


FIGURES = [  # key, label, scale, digits
    ("idle_kib", "idle RSS, MiB", 1 / 1024, 0),
    ("peak_kib", "peak RSS (VmHWM), MiB", 1 / 1024, 0),
    ("peak_sampled_kib", "peak RSS sampled, MiB", 1 / 1024, 0),
    ("after_kib", "RSS after, MiB", 1 / 1024, 0),
    ("after_above_idle_pct", "RSS after above idle, %", 1, 1),
    ("after_cpu_ms", "main-thread CPU after, ms", 1, 0),
    ("flood_s", "go to let go, s", 1, 1),
]


def print_kind(kind: str, runs: dict[str, list[dict]], args) -> dict:
    """The table of one kind; the shell's figures the goals are judged on."""
    shell, bare = runs["shell"], runs["bare"]
    print(f'\nflood "{kind}": {args.calls} calls of {args.size_mib} MiB, after = {args.after_s:g} s after '
          f"the page let go (median [range] over {len(shell)} runs)")
    print(f"  {'':28} {'floor (bare_flood)':>22} {'shell':>22}")
    for key, label, scale, digits in FIGURES:
        cells = [spread([r[key] * scale for r in rs], digits=digits) for rs in (bare, shell)]
        print(f"  {label:28} {cells[0]:>22} {cells[1]:>22}")
    ratios = [s["peak_kib"] / b["peak_kib"] for s, b in zip(shell, bare)]
    print(f"  {'peak, shell/floor':28} {'':>22} {spread(ratios, 'x', 2):>22}")
    for name, rs in (("floor", bare), ("shell", shell)):
        answers = {}
        for r in rs:
            for text, count in r["answers_at_end"].items():
                answers[text] = answers.get(text, 0) + count
        print(f"  {name} answers by the end, all runs: {json.dumps(answers)[:200]}")
    verdict = {"peak_ratio": statistics.median(ratios),
               "after_above_idle_pct": statistics.median(r["after_above_idle_pct"] for r in shell),
               "after_cpu_ms": statistics.median(r["after_cpu_ms"] for r in shell)}
    verdict["met"] = {"peak": verdict["peak_ratio"] <= PEAK_GOAL,
                      "after_rss": verdict["after_above_idle_pct"] <= AFTER_RSS_GOAL,
                      "after_cpu": verdict["after_cpu_ms"] < AFTER_CPU_GOAL_MS}
    ok = {goal: "met" if met else "MISSED" for goal, met in verdict["met"].items()}
    print(f"  goal: peak <= {PEAK_GOAL}x the floor's: {verdict['peak_ratio']:.2f}x, {ok['peak']}")
    print(f"  goal: {args.after_s:g} s after, <= {AFTER_RSS_GOAL:g} % above idle: "
          f"{verdict['after_above_idle_pct']:.1f} %, {ok['after_rss']}; main thread idle "
          f"(< {AFTER_CPU_GOAL_MS} ms CPU): {verdict['after_cpu_ms']:.0f} ms, {ok['after_cpu']}")
    return verdict


def main() -> int:
    args = parse_args()
    harness.enter_namespace()
    sess = harness.session()
    try:
        results = run(args)
    finally:
        sess.close()
    verdicts = {kind: print_kind(kind, runs, args) for kind, runs in results.items()}
    if args.json:
        config = {k: getattr(args, k) for k in ("runs", "calls", "size_mib", "after_s", "shell", "bare")}
        with open(args.json, "w") as f:
            json.dump({"config": config, "runs": results, "goals": verdicts}, f, indent=2)
    met = all(all(v["met"].values()) for v in verdicts.values())
    return 1 if args.check and not met else 0


if __name__ == "__main__":
    sys.exit(main())
