#!/usr/bin/env python3
"""Command-call benchmark: what a page's invoke costs in the real shell, against the floor.

Inside the e2e harness's private namespaces (fake platform on 127.0.0.1:443, Xvfb), each
program opens the panel page, which measures with performance.now() and reports:

* the shell (and, with --before, a second shell binary, e.g. an earlier build):
  - streaming: a file of --size MiB sent as --chunk MiB base64 chunks through
    teliv_dovrel_chunk (no event) and teliv_update_chunk (progress event to the page), each
    call awaited before the next; decoded bytes per second over the calls alone (the chunks
    are encoded beforehand);
  - round trip: sequential awaited calls of a sync command (teliv_app_ready, tts_stop and
    the framework's own no-op plugin:event|unlisten), timed in batches (performance.now()
    is coarse in WebKit); the median batch mean is the round trip;
  - pipelined: --calls calls started at once, then all awaited.
* the bare reference program (bare_channel.c, a web view with the engine's own channels and
  nothing else), on the same page and the same bytes:
  - postMessage with reply from the main world, and from a private world;
  - the base64 text of each chunk posted to a handler that takes it out as UTF-8 text;
  - fetch() POST of each chunk's bytes to a custom scheme that reads the body, and the same
    after decoding the base64 text in the page with Uint8Array.fromBase64.

* round trip in turns: the bare program and the shell run at the same time, and take turns
  (--turns of them per launch pair, --turn-launches pairs): in each turn one program times a
  batch of --turn-batch awaited calls while the other waits idle, so neighbouring batches of
  the two see the same load of the machine; each timed batch follows a tenth as many untimed
  calls of its kind. Each shell batch is divided by the bare main-world
  batch of its turn; the goal is judged on these ratios.

* blocking work: an async command whose body waits for a process (teliv_dovrel_installed with a
  `powershell` stand-in that takes --blocking-ms), kept at --in-flight calls in flight: calls
  answered per second, once after the turns. With --against OLD_SHELL only this part runs,
  launching the two binaries in turn (--launches each), and the ratio of their medians is
  reported.

Launches of the programs alternate (--runs of each); every figure of the shell is divided by
the reference's figure of the neighbouring bare launch, and the ratios are given as median
and range over the runs.

    bench/invoke/run.py [shell] [--before OLD_SHELL] [--bare bare_channel] [--runs 5]
    bench/invoke/run.py NEW_SHELL --against OLD_SHELL [--in-flight 64] [--blocking-ms 0 20]

Measure optimised builds (-DCMAKE_BUILD_TYPE=Release); the default build is not.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402

# Goals, as ratios against the reference of the same run.
ROUND_TRIP_GOAL = 1.1      # sync round trip / bare main-world postMessage round trip, at most
STREAM_FETCH_GOAL = 0.6    # chunk streaming / bare binary fetch() streaming, at least
STREAM_BEFORE_GOAL = 3.0   # chunk streaming / the --before binary's, at least
# Answered by the framework itself without looking at its arguments: the channel alone.
BASELINE = "plugin:event|unlisten"
# The sync command whose round trip is judged; the others show what their own work adds.
ROUND_TRIP_COMMAND = "teliv_app_ready"

PAGE_JS = r"""
<script>
(async () => {
  const cfg = %(config)s;
  const now = () => performance.now();
  const median = values => { const s = [...values].sort((a, b) => a - b); const m = s.length >> 1;
                             return s.length %% 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  function b64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  }
  // Streams every piece through send(piece) once per round; the median round in ms.
  async function stream(pieces, send, before) {
    const rounds = [];
    for (let r = 0; r < cfg.warmup + cfg.rounds; r++) {
      if (before) await before();
      const start = now();
      for (const piece of pieces) await send(piece);
      if (r >= cfg.warmup) rounds.push(now() - start);
    }
    return {rounds_ms: rounds, median_ms: median(rounds)};
  }
  async function roundTrips(call) {
    const means = [];
    for (let b = 0; b < cfg.warmup_batches + cfg.batches; b++) {
      const start = now();
      for (let i = 0; i < cfg.batch; i++) await call();
      if (b >= cfg.warmup_batches) means.push((now() - start) * 1000 / cfg.batch);
    }
    return {batch_means_us: means, median_us: median(means)};
  }
  const out = {streams: {}, round_trips: {}, pipelined: {}};
  try {
    const bytes = new Uint8Array(await (await fetch("/bench/file", {cache: "no-store"})).arrayBuffer());
    const pieces = [];
    for (let at = 0; at < bytes.length; at += cfg.chunk) pieces.push(bytes.subarray(at, at + cfg.chunk));
    const texts = pieces.map(b64);
    if (window.__TETHER__) {
      out.program = "shell";
      const invoke = window.__TETHER__.core.invoke;
      let events = 0;
      await window.__TETHER__.event.listen("teliv://update-progress", () => { events++; });
      for (const [begin, chunk] of [["teliv_dovrel_begin", "teliv_dovrel_chunk"],
                                    ["teliv_update_begin", "teliv_update_chunk"],
                                    [null, cfg.baseline]]) {
        let received = 0;
        out.streams[chunk] = await stream(texts, async text => { received = await invoke(chunk, {data: text}); },
          begin && (async () => {
            if (received && received !== bytes.length) throw new Error(chunk + " answered " + received);
            await invoke(begin, {filename: "bench.exe", total: bytes.length});
          }));
      }
      out.update_events = events;
      await invoke("teliv_dovrel_cancel", {});
      for (const command of cfg.sync_commands) {
        out.round_trips[command] = await roundTrips(() => invoke(command, {}));
        const start = now();
        const calls = [];
        for (let i = 0; i < cfg.calls; i++) calls.push(invoke(command, {}));
        await Promise.all(calls);
        out.pipelined[command] = {calls: cfg.calls, ms: now() - start};
      }
    } else {
      out.program = "bare";
      const handlers = window.webkit.messageHandlers;
      out.streams["postMessage text"] = await stream(texts, text => handlers.text.postMessage(text));
      const post = body => fetch("bare-ipc://localhost/chunk", {method: "POST", body: body});
      out.streams["fetch bytes"] = await stream(pieces, async piece => { await (await post(piece)).json(); });
      out.streams["fetch fromBase64"] = await stream(texts, async text => {
        await (await post(Uint8Array.fromBase64(text))).json();
      });
      out.round_trips["postMessage main world"] = await roundTrips(() => handlers.bare.postMessage({c: "x", a: {}}));
      out.round_trips["postMessage private world"] = await new Promise(resolve => {
        document.addEventListener("bare:private-result", e => {
          const means = JSON.parse(e.detail);
          resolve({batch_means_us: means, median_us: median(means)});
        }, {once: true});
        document.dispatchEvent(new CustomEvent("bare:private", {detail: JSON.stringify(
          {batch: cfg.batch, batches: cfg.batches, warmup: cfg.warmup_batches})}));
      });
    }
  } catch (e) {
    out.error = String(e && e.message || e);
  }
  __report("bench", out);
})();
</script>
"""


# Keeps cfg.in_flight calls of an async command with blocking work in flight until cfg.calls
# have answered, once per stand-in delay; each delay is set on the server before its rounds.
BLOCKING_JS = r"""
<script>
(async () => {
  const cfg = %(config)s;
  const invoke = window.__TETHER__.core.invoke;
  const now = () => performance.now();
  const out = {config: cfg, blocking: {}};
  async function inFlight(total, width) {
    let started = 0;
    async function lane() {
      while (started < total) {
        started++;
        const answer = await invoke(cfg.command, {});
        // One program: the stand-in ran (an empty list would also mean it could not start).
        if (!Array.isArray(answer) || answer.length !== 1)
          throw new Error(cfg.command + " answered " + JSON.stringify(answer));
      }
    }
    const start = now();
    await Promise.all(Array.from({length: width}, lane));
    return now() - start;
  }
  try {
    for (const delay of cfg.delays_ms) {
      await fetch("/bench/delay?ms=" + delay, {cache: "no-store"});
      const rates = [];
      for (let r = 0; r < cfg.warmup + cfg.rounds; r++) {
        const ms = await inFlight(cfg.calls, cfg.in_flight);
        if (r >= cfg.warmup) rates.push(cfg.calls / (ms / 1000));
      }
      out.blocking[delay] = rates;
    }
  } catch (e) {
    out.error = String(e && e.message || e);
  }
  __report("bench", out);
})();
</script>
"""

# Takes turns with the other program through /bench/turn, then reports each batch it timed.
TURNS_JS = r"""
<script>
(async () => {
  const cfg = %(config)s;
  const now = () => performance.now();
  const who = window.__TETHER__ ? "shell" : "bare";
  const calls = {};
  if (who === "shell") {
    const invoke = window.__TETHER__.core.invoke;
    for (const command of cfg.sync_commands) calls[command] = () => invoke(command, {});
  } else {
    calls["postMessage main world"] = () => window.webkit.messageHandlers.bare.postMessage({c: "x", a: {}});
  }
  async function batch(call, size) {
    const start = now();
    for (let i = 0; i < size; i++) await call();
    return (now() - start) * 1000 / size;
  }
  const out = {program: who, batches_us: {}};
  try {
    for (const name in calls) { out.batches_us[name] = []; await batch(calls[name], cfg.batch); }
    for (let turn = 0; turn <= cfg.turns; turn++) {
      const answer = await fetch("/bench/turn?who=" + who + "&turn=" + turn, {cache: "no-store"});
      if (!answer.ok) throw new Error("turn " + turn + ": " + answer.status);
      if (turn === cfg.turns) break;
      // Each timed batch follows calls of its own kind, as in the other program's turn.
      for (const name in calls) {
        await batch(calls[name], cfg.batch / 10);
        out.batches_us[name].push(await batch(calls[name], cfg.batch));
      }
    }
  } catch (e) {
    out.error = String(e && e.message || e);
  }
  __report("turns", out);
})();
</script>
"""


class Turns:
    """Whose turn it is: bare then shell, turn after turn, once both have come for the first.

    A program asks for turn t when it is done with turn t-1; the answer waits for its turn."""

    ORDER = ("bare", "shell")

    def __init__(self, turns: int, timeout: float):
        self.turns = turns
        self.timeout = timeout
        self.slot = -1           # index into (turn, program) pairs; -1 until both are there
        self.arrived = set()
        self.changed = threading.Condition()

    def take(self, request):
        who = request.arg("who")
        turn = int(request.arg("turn", "0"))
        if who not in self.ORDER:
            return harness.Response(b"", 400)
        mine = turn * 2 + self.ORDER.index(who)
        with self.changed:
            if turn == 0:
                self.arrived.add(who)
                if len(self.arrived) == 2 and self.slot < 0:
                    self.slot = 0
            elif self.slot == mine - 2:
                self.slot += 1   # done with the previous turn
            self.changed.notify_all()
            if turn == self.turns:
                return ""
            if not self.changed.wait_for(lambda: self.slot == mine, self.timeout):
                return harness.Response(b"", 504)
        return ""


BLOCKING_COMMAND = "teliv_dovrel_installed"


def default_binary(*parts: str) -> str:
    return os.path.join(REPO, "build", *parts)


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shell", nargs="?", default=os.environ.get(harness.SHELL_BIN_VAR) or
                        default_binary("src", "main", "teliv-vantoris"),
                        help="the shell binary (teliv-vantoris)")
    parser.add_argument("--before", help="another shell binary measured in the same run")
    parser.add_argument("--bare", default=default_binary("bench", "invoke", "bare_channel"),
                        help="the bare reference program (bare_channel)")
    parser.add_argument("--runs", type=int, default=5, help="launches of each program")
    parser.add_argument("--size", type=int, default=64, help="MiB streamed per round")
    parser.add_argument("--chunk", type=int, default=2, help="MiB per chunk call")
    parser.add_argument("--rounds", type=int, default=3, help="measured streams per launch")
    # performance.now() counts whole milliseconds here: a batch of 1,000 calls times a call to 1 us.
    parser.add_argument("--batch", type=int, default=1000, help="sequential calls per timed batch")
    parser.add_argument("--batches", type=int, default=8, help="measured batches per command")
    parser.add_argument("--calls", type=int, default=5000, help="calls started at once, pipelined")
    parser.add_argument("--turns", type=int, default=20, help="turns of each program per launch pair")
    parser.add_argument("--turn-batch", type=int, default=1000, help="awaited calls per batch in a turn")
    parser.add_argument("--turn-launches", type=int, default=2, help="launch pairs that take turns")
    parser.add_argument("--only-turns", action="store_true", help="run only the round trip in turns")
    parser.add_argument("--command", action="append", dest="commands",
                        help="sync command to time (repeatable; default teliv_app_ready and tts_stop)")
    parser.add_argument("--against", help="an older shell binary: run only the blocking-work part, "
                        "launching both binaries in turn")
    parser.add_argument("--launches", type=int, default=4, help="launches of each binary with --against")
    parser.add_argument("--in-flight", type=int, default=64, help="async calls kept in flight")
    parser.add_argument("--blocking-calls", type=int, default=640, help="async calls per measured round")
    parser.add_argument("--blocking-rounds", type=int, default=3, help="measured rounds per launch and delay")
    parser.add_argument("--blocking-ms", type=int, nargs="+", default=[0, 20],
                        help="how long the powershell stand-in takes, in ms (one part per value)")
    parser.add_argument("--timeout", type=float, default=300, help="seconds one launch may take")
    parser.add_argument("--json", help="also write every launch's figures to this file")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    args = parser.parse_args()
    for name in ("shell", "before", "bare", "against"):
        path = getattr(args, name)
        if path is None:
            continue
        if name == "bare" and args.against:
            continue
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable; build it or pass its path")
        setattr(args, name, os.path.abspath(path))
    args.commands = (args.commands or ["teliv_app_ready", "tts_stop"]) + [BASELINE]
    return args


def start(binary: str, name: str, args, sess) -> harness.Process:
    """`binary` on the panel address, with folders of its own."""
    dirs = harness.UserDirs(sess.new_test_dir(name))
    # No speech engine on PATH: tts_stop then measures the dispatch and its engine lookup only.
    os.symlink("/usr/bin/which", os.path.join(dirs.bin, "which"))
    argv = [binary] if binary != args.bare else [binary, harness.PANEL_URL]
    return harness.Process(argv, dirs.env(sess.display(), None, {"PATH": dirs.bin}),
                           dirs.home, dirs.logs, name)


def launch(binary: str, name: str, args, sess, server) -> dict:
    mark = server.recorder.mark()
    proc = start(binary, name, args, sess)
    try:
        report = server.wait_report("bench", timeout=args.timeout, after=mark)
    except Exception:
        print(f"{name}'s stderr tail:\n{proc.tail(30)}", file=sys.stderr)
        raise
    finally:
        proc.terminate()
        sess.sweep_orphans()
    if report.get("error"):
        raise harness.HarnessError(f"the bench page failed in {name}: " + report["error"])
    return dict(report)


def run(args) -> dict[str, list[dict]]:
    sess = harness.session()
    server = harness.FakeServer(443)
    config = {"chunk": args.chunk << 20, "rounds": args.rounds, "warmup": 1,
              "batch": args.batch, "batches": args.batches, "warmup_batches": 3,
              "calls": args.calls, "sync_commands": args.commands, "baseline": BASELINE}
    server.route("/bench/file", os.urandom(args.size << 20), content_type="application/octet-stream")
    server.page("/app/vantoris", PAGE_JS % {"config": json.dumps(config)}, title="bench")
    programs = [("bare", args.bare), ("shell", args.shell)]
    if args.before:
        programs.insert(1, ("before", args.before))
    results: dict[str, list[dict]] = {name: [] for name, _ in programs}
    try:
        for serial in range(args.runs):
            for name, binary in programs:
                results[name].append(launch(binary, f"{name}-{serial}", args, sess, server))
                print(f"  run {serial + 1}/{args.runs}: {name} done", file=sys.stderr)
    finally:
        server.stop()
    return results


def run_turn_pair(args, sess, server, binary: str, name: str) -> dict:
    """The bare program and `binary` taking turns: each one's report."""
    turns = Turns(args.turns, args.timeout)
    route = server.route("/bench/turn", handler=turns.take)
    mark = server.recorder.mark()
    procs = []
    try:
        for program, path in (("bare", args.bare), (name, binary)):
            procs.append(start(path, f"turns-{program}", args, sess))
        reports = {}
        while len(reports) < 2:
            report = server.wait_report("turns", timeout=args.timeout, after=mark)
            mark = server.recorder.mark()
            if report.get("error"):
                raise harness.HarnessError(f"the turns page failed in {report['program']}: " + report["error"])
            reports[report["program"]] = dict(report)
        return reports
    finally:
        for proc in procs:
            proc.terminate()
        sess.sweep_orphans()
        server.unroute(route)


def run_turns(args) -> dict[str, list[dict]]:
    """Launch pairs of the bare program and each shell that take turns, by shell."""
    sess = harness.session()
    server = harness.FakeServer(443)
    config = {"turns": args.turns, "batch": args.turn_batch, "sync_commands": args.commands}
    server.page("/app/vantoris", TURNS_JS % {"config": json.dumps(config)}, title="bench")
    shells = [("shell", args.shell)] + ([("before", args.before)] if args.before else [])
    pairs: dict[str, list[dict]] = {name: [] for name, _ in shells}
    try:
        for serial in range(args.turn_launches):
            for name, binary in shells:
                pairs[name].append(run_turn_pair(args, sess, server, binary, name))
                print(f"  turns {serial + 1}/{args.turn_launches}: {name} done", file=sys.stderr)
    finally:
        server.stop()
    return pairs


def print_turns(pairs: dict[str, list[dict]], args) -> bool:
    print(f"round trip in turns, us per call (batches of {args.turn_batch}, {args.turns} turns in each of "
          f"{args.turn_launches} launch pairs per shell; ratios of each shell batch to the bare batch of "
          f"its turn, median [range])")
    met = True
    for name, runs in pairs.items():
        bare = [us for pair in runs for us in pair["bare"]["batches_us"]["postMessage main world"]]
        print(f"  bare (with {name:6}) {'postMessage main world':24} {statistics.median(bare):7.1f}  "
              f"[{min(bare):.1f}-{max(bare):.1f}]")
        # The shell page reports as "shell", whichever binary it ran in.
        for command in runs[0]["shell"]["batches_us"]:
            values, versus = [], []
            for pair in runs:
                mine = pair["shell"]["batches_us"][command]
                values += mine
                versus += [us / ref for us, ref in zip(mine, pair["bare"]["batches_us"]["postMessage main world"])]
            if name == "shell" and command == ROUND_TRIP_COMMAND:
                met = met and statistics.median(versus) <= ROUND_TRIP_GOAL
            print(f"  {name:6} {command:31} {statistics.median(values):7.1f}  [{min(values):.1f}-{max(values):.1f}]"
                  f"  vs bare main world {spread(versus)}")
    print(f"goal: {ROUND_TRIP_COMMAND} round trip in turns <= {ROUND_TRIP_GOAL}x bare main world: "
          f"{'met' if met else 'MISSED'}")
    return met


def run_blocking(args, shell: str) -> dict:
    """One launch of `shell` with the blocking-work page: calls per second by stand-in delay."""
    sess = harness.session()
    server = harness.FakeServer(443)
    dirs = harness.UserDirs(sess.new_test_dir("bench-invoke-blocking"))
    delay_file = os.path.join(dirs.base, "powershell-delay")
    with open(delay_file, "w") as f:
        f.write("0")

    def set_delay(request):
        with open(delay_file, "w") as f:
            ms = int(request.arg("ms", "0"))
            f.write(str(ms / 1000) if ms else "0")
        return None

    listing = os.path.join(dirs.base, "listing.json")
    with open(listing, "w") as f:
        json.dump([{"key": "BenchApp", "name": "Bench App", "version": "1.0", "location": "C:\\Bench",
                    "icon": ""}], f)
    # A PowerShell query that takes the delay the page last set, answering one program.
    harness.make_stub(dirs, "powershell", f'd=$(cat "{delay_file}"); [ "$d" = 0 ] || sleep "$d"; cat "{listing}"')
    config = {"command": BLOCKING_COMMAND, "calls": args.blocking_calls, "in_flight": args.in_flight,
              "rounds": args.blocking_rounds, "warmup": 1, "delays_ms": args.blocking_ms}
    server.route("/bench/delay", handler=set_delay)
    server.page("/app/vantoris", BLOCKING_JS % {"config": json.dumps(config)}, title="bench")
    # The stand-in needs the system's tools.
    proc = harness.Process([shell], dirs.env(sess.display(), None, {"PATH": dirs.bin + ":/usr/bin:/bin"}),
                           dirs.home, dirs.logs, "shell")
    try:
        report = server.wait_report("bench", timeout=args.timeout)
    except Exception:
        print(f"the shell's stderr tail:\n{proc.tail(30)}", file=sys.stderr)
        raise
    finally:
        proc.terminate()
        server.stop()
        sess.sweep_orphans()
    if report.get("error"):
        raise harness.HarnessError("the bench page failed: " + report["error"])
    starts = len(harness.stub_calls(dirs, "powershell"))
    expected = len(args.blocking_ms) * (1 + args.blocking_rounds) * args.blocking_calls
    if starts != expected:
        raise harness.HarnessError(f"powershell started {starts} times, expected {expected}")
    return {int(delay): rates for delay, rates in report["blocking"].items()}


def print_blocking(args, rates: dict[str, dict[int, list[float]]]):
    print(f"async calls with blocking work ({BLOCKING_COMMAND}, powershell stand-in), "
          f"{args.in_flight} in flight, {args.blocking_calls} calls per round")
    medians = {}
    for name, by_delay in rates.items():
        for delay, values in sorted(by_delay.items()):
            median = statistics.median(values)
            medians[name, delay] = median
            print(f"  {name:4} stand-in {delay:4} ms  {median:9.1f} calls/s  "
                  f"[{min(values):.1f}-{max(values):.1f}, {len(values)} rounds]")
    if "old" in rates:
        for delay in sorted(rates["new"]):
            print(f"  stand-in {delay:4} ms  new/old {medians['new', delay] / medians['old', delay]:6.2f}x")


def merge_rates(into: dict[int, list[float]], more: dict[int, list[float]]):
    for delay, values in more.items():
        into.setdefault(delay, []).extend(values)


def spread(values: list[float]) -> str:
    return f"{statistics.median(values):.2f}x [{min(values):.2f}-{max(values):.2f}]"


def mb_s(stream: dict, size_mib: int) -> float:
    return (size_mib << 20) / 1e6 / (stream["median_ms"] / 1000)


def print_figures(results: dict[str, list[dict]], args) -> bool:
    met = True
    bare = results["bare"]
    print(f"streaming {args.size} MiB in {args.chunk} MiB chunks, MB/s of decoded bytes "
          f"(median of {args.rounds} rounds per launch; median [range] over {args.runs} launches)")
    for figure in bare[0]["streams"]:
        rates = [mb_s(run["streams"][figure], args.size) for run in bare]
        print(f"  bare {figure:26} {statistics.median(rates):7.1f}  [{min(rates):.1f}-{max(rates):.1f}]")
    for name in [n for n in results if n != "bare"]:
        for command in results[name][0]["streams"]:
            rates = [mb_s(run["streams"][command], args.size) for run in results[name]]
            versus = [rate / mb_s(ref["streams"]["fetch bytes"], args.size) for rate, ref in zip(rates, bare)]
            line = (f"  {name:6} {command:24} {statistics.median(rates):7.1f}  [{min(rates):.1f}-{max(rates):.1f}]"
                    f"  vs bare fetch bytes {spread(versus)}")
            if name == "shell" and command != BASELINE:
                met = met and statistics.median(versus) >= STREAM_FETCH_GOAL
                if "before" in results:
                    old = [mb_s(run["streams"][command], args.size) for run in results["before"]]
                    gain = [new / was for new, was in zip(rates, old)]
                    met = met and statistics.median(gain) >= STREAM_BEFORE_GOAL
                    line += f"  vs before {spread(gain)}"
            print(line)
    print(f"round trip, one page, awaited one after another, us (median of {args.batches} batches of "
          f"{args.batch}; median [range] over {args.runs} launches)")
    for figure in bare[0]["round_trips"]:
        values = [run["round_trips"][figure]["median_us"] for run in bare]
        print(f"  bare {figure:26} {statistics.median(values):7.1f}  [{min(values):.1f}-{max(values):.1f}]")
    for name in [n for n in results if n != "bare"]:
        for command in results[name][0]["round_trips"]:
            values = [run["round_trips"][command]["median_us"] for run in results[name]]
            versus = [us / ref["round_trips"]["postMessage main world"]["median_us"]
                      for us, ref in zip(values, bare)]
            rates = [run["pipelined"][command]["calls"] / (run["pipelined"][command]["ms"] / 1000)
                     for run in results[name]]
            print(f"  {name:6} {command:24} {statistics.median(values):7.1f}  [{min(values):.1f}-{max(values):.1f}]"
                  f"  vs bare main world {spread(versus)}  pipelined {statistics.median(rates):7.0f} calls/s")
    print(f"goal: streaming >= {STREAM_FETCH_GOAL}x bare fetch bytes"
          f"{f' and >= {STREAM_BEFORE_GOAL}x before' if 'before' in results else ''}: "
          f"{'met' if met else 'MISSED'} (the round trip is judged in turns, below)")
    return met


def main() -> int:
    args = parse_args()
    harness.enter_namespace()
    sess = harness.session()
    rates: dict[str, dict[int, list[float]]] = {}
    results: dict[str, list[dict]] = {}
    pairs: dict[str, list[dict]] = {}
    try:
        if args.against:
            # Old and new in turn, so both see the same machine load.
            for _ in range(args.launches):
                for name, shell in (("old", args.against), ("new", args.shell)):
                    merge_rates(rates.setdefault(name, {}), run_blocking(args, shell))
        elif args.only_turns:
            pairs = run_turns(args)
        else:
            results = run(args)
            pairs = run_turns(args)
            merge_rates(rates.setdefault("new", {}), run_blocking(args, args.shell))
    finally:
        sess.close()
    met = print_figures(results, args) if results else True
    if pairs:
        met = print_turns(pairs, args) and met
    if rates:
        print_blocking(args, rates)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(results, turns=pairs,
                           blocking={name: {str(d): v for d, v in r.items()} for name, r in rates.items()}),
                      f, indent=2)
    return 1 if args.check and not met else 0


if __name__ == "__main__":
    sys.exit(main())
