#!/usr/bin/env python3
"""Command-call benchmark: what a page's invoke costs in the real shell.

Inside the e2e harness's private namespaces (fake platform on 127.0.0.1:443, Xvfb), the
shell opens the panel page, which measures with performance.now():

* streaming: a file of --size MiB sent as --chunk MiB base64 chunks through
  teliv_dovrel_chunk (no event) and teliv_update_chunk (progress event to the page), each
  call awaited before the next; decoded bytes per second over the calls alone (the chunks
  are encoded beforehand) and with the page's own base64 encoding included;
* round trip: sequential awaited calls of a sync command (teliv_app_ready by default), timed
  in batches (performance.now() is coarse in WebKit, so one call is too short to time); the
  median batch mean is the round trip, and its inverse the calls per second of one page;
* pipelined: --calls calls started at once, then all awaited: the page's call throughput.
* blocking work: an async command whose body waits for a process (teliv_dovrel_installed with a
  `powershell` stand-in that takes --blocking-ms), kept at --in-flight calls in flight: calls
  answered per second. With --against OLD_SHELL only this part runs, launching the two binaries
  in turn (--launches each), and the ratio of their medians is reported.

The framework's own no-op command (plugin:event|unlisten) runs beside them with the same
arguments, which tells the channel's share of each figure from the shell's.

    bench/invoke/run.py [path/to/teliv-vantoris] [--size 64] [--chunk 2] [--rounds 5]
    bench/invoke/run.py NEW_SHELL --against OLD_SHELL [--in-flight 64] [--blocking-ms 0 20]

Measure an optimised build (-DCMAKE_BUILD_TYPE=Release); the default build is not.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402

STREAM_TARGET_MB_S = 200.0
ROUND_TRIP_TARGET_US = 100.0
# Answered by the framework itself without looking at its arguments: the channel alone.
BASELINE = "plugin:event|unlisten"

PAGE_JS = r"""
<script>
(async () => {
  const cfg = %(config)s;
  const BASELINE = %(baseline)s;
  const invoke = window.__TETHER__.core.invoke;
  const now = () => performance.now();
  const median = values => { const s = [...values].sort((a, b) => a - b); const m = s.length >> 1;
                             return s.length %% 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
  function b64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  }
  const out = {config: cfg, streams: {}, round_trips: {}, pipelined: {}};
  try {
    const bytes = new Uint8Array(await (await fetch("/bench/file", {cache: "no-store"})).arrayBuffer());
    const pieces = [];
    for (let at = 0; at < bytes.length; at += cfg.chunk) pieces.push(bytes.subarray(at, at + cfg.chunk));
    let encodeStart = now();
    const texts = pieces.map(b64);
    const encodeMs = now() - encodeStart;
    let events = 0;
    await window.__TETHER__.event.listen("teliv://update-progress", () => { events++; });
    // The framework's own no-op command carries the same texts: the channel's share of the cost.
    for (const [begin, chunk] of [["teliv_dovrel_begin", "teliv_dovrel_chunk"],
                                  ["teliv_update_begin", "teliv_update_chunk"],
                                  [null, BASELINE]]) {
      const rounds = [];
      for (let r = 0; r < cfg.warmup + cfg.rounds; r++) {
        if (begin) await invoke(begin, {filename: "bench.exe", total: bytes.length});
        const start = now();
        let received = 0;
        for (const text of texts) received = await invoke(chunk, {data: text});
        const ms = now() - start;
        if (begin && received !== bytes.length) throw new Error(chunk + " answered " + received);
        if (r >= cfg.warmup) rounds.push(ms);
      }
      out.streams[chunk] = {rounds_ms: rounds, median_ms: median(rounds), encode_ms: encodeMs};
    }
    out.update_events = events;
    await invoke("teliv_dovrel_cancel", {});

    for (const command of cfg.sync_commands) {
      const batchMeans = [];
      for (let b = 0; b < cfg.warmup_batches + cfg.batches; b++) {
        const start = now();
        for (let i = 0; i < cfg.batch; i++) await invoke(command, {});
        const us = (now() - start) * 1000 / cfg.batch;
        if (b >= cfg.warmup_batches) batchMeans.push(us);
      }
      out.round_trips[command] = {batch_means_us: batchMeans, median_us: median(batchMeans),
                                  min_us: Math.min(...batchMeans), max_us: Math.max(...batchMeans)};
      const start = now();
      const calls = [];
      for (let i = 0; i < cfg.calls; i++) calls.push(invoke(command, {}));
      await Promise.all(calls);
      out.pipelined[command] = {calls: cfg.calls, ms: now() - start};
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

BLOCKING_COMMAND = "teliv_dovrel_installed"


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shell", nargs="?", default=os.environ.get(harness.SHELL_BIN_VAR) or
                        os.path.join(REPO, "build", "src", "main", "teliv-vantoris"),
                        help="the shell binary (teliv-vantoris)")
    parser.add_argument("--size", type=int, default=64, help="MiB streamed per round")
    parser.add_argument("--chunk", type=int, default=2, help="MiB per chunk call")
    parser.add_argument("--rounds", type=int, default=5, help="measured streams of each slot")
    parser.add_argument("--batch", type=int, default=200, help="sequential calls per timed batch")
    parser.add_argument("--batches", type=int, default=25, help="measured batches per command")
    parser.add_argument("--calls", type=int, default=5000, help="calls started at once, pipelined")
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
    parser.add_argument("--timeout", type=float, default=300, help="seconds the whole run may take")
    parser.add_argument("--json", help="also write the page's figures to this file")
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()
    if not os.access(args.shell, os.X_OK):
        parser.error(f"{args.shell} is not an executable; build teliv-vantoris or pass its path")
    args.shell = os.path.abspath(args.shell)
    if args.against:
        if not os.access(args.against, os.X_OK):
            parser.error(f"{args.against} is not an executable")
        args.against = os.path.abspath(args.against)
    args.commands = args.commands or ["teliv_app_ready", "tts_stop"]
    args.commands.append(BASELINE)
    return args


def run(args) -> dict:
    sess = harness.session()
    server = harness.FakeServer(443)
    dirs = harness.UserDirs(sess.new_test_dir("bench-invoke"))
    # No speech engine on PATH: tts_stop then measures the dispatch and its engine lookup only.
    os.symlink("/usr/bin/which", os.path.join(dirs.bin, "which"))
    config = {"chunk": args.chunk << 20, "rounds": args.rounds, "warmup": 1,
              "batch": args.batch, "batches": args.batches, "warmup_batches": 3,
              "calls": args.calls, "sync_commands": args.commands}
    server.route("/bench/file", os.urandom(args.size << 20), content_type="application/octet-stream")
    server.page("/app/vantoris", PAGE_JS % {"config": json.dumps(config), "baseline": json.dumps(BASELINE)}, title="bench")
    proc = harness.Process([args.shell], dirs.env(sess.display(), None, {"PATH": dirs.bin}),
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
    return dict(report)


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


def print_figures(result: dict, size_mib: int) -> bool:
    met = True
    megabytes = (size_mib << 20) / 1e6
    print(f"streaming {size_mib} MiB in {result['config']['chunk'] >> 20} MiB chunks "
          f"(median of {result['config']['rounds']} rounds)")
    for command, figures in result["streams"].items():
        ms = figures["median_ms"]
        rate = megabytes / (ms / 1000)
        with_encoding = megabytes / ((ms + figures["encode_ms"]) / 1000)
        ok = rate >= STREAM_TARGET_MB_S
        met = met and (ok or command == BASELINE)
        print(f"  {command:22} {ms:8.1f} ms  {rate:8.1f} MB/s decoded  "
              f"({with_encoding:7.1f} MB/s with the page's base64)  "
              f"[{min(figures['rounds_ms']):.1f}-{max(figures['rounds_ms']):.1f} ms]  "
              f"target >= {STREAM_TARGET_MB_S:.0f} MB/s {'ok' if ok else 'MISSED'}")
    print(f"  progress events seen by the page: {result['update_events']}")
    print(f"round trip of a sync command, one page, awaited one after another "
          f"(median of {result['config']['batches']} batches of {result['config']['batch']})")
    for command, figures in result["round_trips"].items():
        us = figures["median_us"]
        ok = us < ROUND_TRIP_TARGET_US
        if command != BASELINE:
            met = met and ok
        pipelined = result["pipelined"][command]
        print(f"  {command:22} {us:8.1f} us  {1e6 / us:9.0f} calls/s  "
              f"[{figures['min_us']:.1f}-{figures['max_us']:.1f} us]  "
              f"pipelined {pipelined['calls'] / (pipelined['ms'] / 1000):9.0f} calls/s  "
              f"target < {ROUND_TRIP_TARGET_US:.0f} us {'ok' if ok else 'MISSED'}")
    return met


def main() -> int:
    args = parse_args()
    harness.enter_namespace()
    sess = harness.session()
    rates: dict[str, dict[int, list[float]]] = {}
    result = {}
    try:
        if args.against:
            # Old and new in turn, so both see the same machine load.
            for _ in range(args.launches):
                for name, shell in (("old", args.against), ("new", args.shell)):
                    merge_rates(rates.setdefault(name, {}), run_blocking(args, shell))
        else:
            result = run(args)
            merge_rates(rates.setdefault("new", {}), run_blocking(args, args.shell))
    finally:
        sess.close()
    met = print_figures(result, args.size) if result else True
    print_blocking(args, rates)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(result, blocking={name: {str(d): v for d, v in r.items()} for name, r in rates.items()}),
                      f, indent=2)
    return 1 if args.check and not met else 0


if __name__ == "__main__":
    sys.exit(main())
