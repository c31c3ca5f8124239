"""A page's rights while the next one loads: the document that calls is the one checked.

The web view's address moves to the next page when a load starts (a redirect's target, an
address the shell navigates to) while the old document still runs and calls. Each case holds
that next load open on the server until the test releases it, and the old page calls in a
loop meanwhile: every round must answer as its very first round did, before any load was
pending.
"""
import json
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signin"))
import harness
import signin_e2e as se

FOREIGN = "https://other.example"
APP = f"https://{harness.APP_HOST}"
PANEL_PATH = se.PANEL_PATH
ROUNDS_WHILE_HELD = 12
HOLD_LIMIT = 120  # seconds a held answer waits at most, should the test die first

# Commands a page in the main window could misuse, with arguments that change nothing.
PROBES = [
    ["teliv_app_ready", {}],
    ["teliv_signin_state", {}],
    ["teliv_window_ctl", {"op": "no-such-op"}],
    ["plugin:window|title", {}],
]

# Calls the probes in rounds, one after the other; after round 0 it may send itself on, or make
# one call first. Rounds are reported by beacon: WebKit fails a plain fetch of a document whose
# successor is loading, and may hold a kept-alive one for good once the shell has cleared the
# website data.
LOOP_JS = """
<script>
(async () => {
  const cfg = %s;
  const invoke = window.__TETHER__.core.invoke;
  const settle = async (name, args) => {
    try { return {ok: await invoke(name, args)}; }
    catch (e) { return {err: typeof e === "string" ? e : String(e)}; }
  };
  const beacon = (kind, data) => navigator.sendBeacon("/__report",
      JSON.stringify(Object.assign({kind, href: String(location.href)}, data)));
  for (let round = 0; ; round++) {
    const results = {};
    for (const [name, args] of cfg.probes) results[name] = await settle(name, args);
    beacon("round", {round, results});
    if (round === 0 && cfg.once) beacon("once", {result: await settle(cfg.once, {})});
    if (round === 0 && cfg.next) location.href = cfg.next;
  }
})();
</script>
"""

# The page that finally commits: the probes once.
LANDED_JS = """
<script>
(async () => {
  const results = {};
  for (const [name, args] of %s) {
    try { results[name] = {ok: await window.__TETHER__.core.invoke(name, args)}; }
    catch (e) { results[name] = {err: typeof e === "string" ? e : String(e)}; }
  }
  __report("landed", {results});
})();
</script>
"""

# The panel page that opens the test's window, or, in that window or in the main window of a
# "main" case, sends the window to the foreign page.
OPENER_JS = """
<script>
(async () => {
  const cfg = %s;
  const invoke = window.__TETHER__.core.invoke;
  const title = await invoke("plugin:window|title", {});
  if (cfg.label === "main" || title === cfg.title) { location.href = cfg.foreign; return; }
  await invoke("teliv_open_window", {url: cfg.panel, label: cfg.label, title: cfg.title});
})();
</script>
"""


def not_allowed(name):
    return {"err": f"Command {name} not allowed by ACL"}


FOREIGN_ANSWERS = {name: not_allowed(name) for name, _ in PROBES}


class Hold:
    """A load held open: `reached` once it got to the server, answered once released."""

    def __init__(self):
        self.reached = threading.Event()
        self.released = threading.Event()

    def wait_release(self):
        self.released.wait(HOLD_LIMIT * harness.timeout_scale())


class PendingLoads(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.hold = Hold()
        self.addCleanup(lambda: self.hold.released.set())

    # -- pages and routes

    def loop_page(self, path, host, next_url="", once=""):
        config = {"probes": PROBES, "next": next_url, "once": once}
        self.page(path, LOOP_JS % json.dumps(config), host=host,
                  headers={"Cache-Control": "no-store"})

    def landed_html(self):
        return harness.page_html(LANDED_JS % json.dumps(PROBES), report_load=False)

    def held_page(self, path, host=harness.APP_HOST):
        """A page of the app host whose answer waits for the test."""
        def answer(request):
            self.hold.reached.set()
            self.hold.wait_release()
            return harness.Response(self.landed_html(), content_type="text/html; charset=utf-8",
                                    headers={"Cache-Control": "no-store"})
        self.route(path, host=host, handler=answer)

    def redirect(self, path, target, host="other.example"):
        self.route(path, b"", status=302, host=host,
                   headers=[("Location", target), ("Cache-Control", "no-store")])

    # -- what the old page saw

    def rounds_while_held(self, host, after=0):
        """Waits until the held load has reached the server and ROUNDS_WHILE_HELD more rounds
        of the page on `host` have been reported after that; answers every round reported so
        far, round 0 first."""
        self.assertTrue(self.hold.reached.wait(60 * harness.timeout_scale()),
                        "the held load never reached the server")
        seen = self.recorder.mark()
        first = self.wait_report(lambda r: r.kind == "round" and r.host == host, timeout=60,
                                 after=seen)
        last = first["round"] + ROUNDS_WHILE_HELD
        self.wait_report(lambda r: r.kind == "round" and r.host == host and r["round"] >= last,
                         timeout=60, after=seen)
        rounds = sorted((r for r in self.recorder.reports[after:]
                         if r.kind == "round" and r.host == host), key=lambda r: r["round"])
        self.assertEqual(rounds[0]["round"], 0)
        return rounds

    def assert_rounds_answer_as(self, rounds, expected):
        for report in rounds:
            with self.subTest(round=report["round"]):
                self.assertEqual(report["results"], expected)

    def assert_panel_works(self, label="main", after=0):
        landed = self.wait_report("landed", timeout=60, after=after)["results"]
        self.assertEqual(landed["teliv_window_ctl"], {"err": "teliv_window_ctl: unknown op"})
        if label == "main":
            self.assertEqual(landed["teliv_app_ready"], {"ok": None})
            self.assertEqual(landed["teliv_signin_state"], {"ok": {"signed_in": False}})
        else:
            self.assertEqual(landed["teliv_app_ready"], {"err": "ready: not the application's own page"})
            self.assertEqual(landed["teliv_signin_state"], {"err": "no"})
            self.assertEqual(landed["plugin:window|title"], {"ok": "held " + label})

    # -- cases

    def test_redirect_to_a_slow_app_host_page_in_every_window_kind(self):
        for label in ("main", "teliv-battle-1", "private-1"):
            with self.subTest(label=label):
                self.hold = Hold()
                tag = label.replace("-", "")
                foreign = f"{FOREIGN}/foreign-{tag}"
                self.page(PANEL_PATH, OPENER_JS % json.dumps(
                    {"label": label, "title": "held " + label, "panel": harness.PANEL_URL,
                     "foreign": foreign}), host=harness.APP_HOST)
                self.loop_page(f"/foreign-{tag}", "other.example", f"{FOREIGN}/bounce-{tag}")
                self.redirect(f"/bounce-{tag}", f"{APP}/slow-{tag}")
                self.held_page(f"/slow-{tag}")
                mark = self.recorder.mark()
                shell = self.launch_shell()
                try:
                    rounds = self.rounds_while_held("other.example", after=mark)
                    self.assert_rounds_answer_as(rounds, FOREIGN_ANSWERS)
                    self.hold.released.set()
                    self.assert_panel_works(label, after=mark)
                finally:
                    self.hold.released.set()
                    shell.terminate()

    def test_redirect_to_an_app_host_port_that_never_answers(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 8445))
        listener.listen(8)
        accepted = []

        def accept():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                accepted.append(conn)
                self.hold.reached.set()

        threading.Thread(target=accept, daemon=True).start()

        def close():
            listener.close()
            for conn in accepted:
                conn.close()
        self.addCleanup(close)

        self.page(PANEL_PATH, f"<script>location.href = '{FOREIGN}/foreign';</script>")
        self.loop_page("/foreign", "other.example", f"{FOREIGN}/bounce")
        self.redirect("/bounce", f"{APP}:8445/hangs")
        self.launch_shell()
        rounds = self.rounds_while_held("other.example")
        self.assert_rounds_answer_as(rounds, FOREIGN_ANSWERS)

    def test_redirect_to_an_app_host_download(self):
        def download(request):
            request.send_head(200, {"Content-Disposition": 'attachment; filename="tool.exe"',
                                    "Cache-Control": "no-store"},
                              content_type="application/octet-stream", length=2 << 20)
            request.write(b"MZ" + b"\0" * 65534)
            self.hold.reached.set()
            self.hold.wait_release()
            request.write(b"\0" * ((2 << 20) - 65536))

        self.page(PANEL_PATH, f"<script>location.href = '{FOREIGN}/foreign';</script>")
        self.loop_page("/foreign", "other.example", f"{FOREIGN}/bounce")
        self.redirect("/bounce", f"{APP}/get/tool.exe")
        self.route("/get/tool.exe", host=harness.APP_HOST, handler=download)
        self.launch_shell()
        rounds = self.rounds_while_held("other.example")
        self.assert_rounds_answer_as(rounds, FOREIGN_ANSWERS)
        # And once the download has ended, the foreign page is still what it was.
        self.hold.released.set()
        mark = self.recorder.mark()
        last = rounds[-1]["round"] + ROUNDS_WHILE_HELD
        self.wait_report(lambda r: r.kind == "round" and r["round"] >= last, timeout=60, after=mark)
        self.assert_rounds_answer_as([r for r in self.recorder.reports[mark:] if r.kind == "round"],
                                     FOREIGN_ANSWERS)

    def start_on(self, first_page_html):
        """The panel address answers `first_page_html` once, then is held."""
        served = []

        def panel(request):
            if not served:
                served.append(request)
                return harness.Response(harness.page_html(first_page_html),
                                        content_type="text/html; charset=utf-8",
                                        headers={"Cache-Control": "no-store"})
            self.hold.reached.set()
            self.hold.wait_release()
            return harness.Response(self.landed_html(), content_type="text/html; charset=utf-8",
                                    headers={"Cache-Control": "no-store"})
        self.route(PANEL_PATH, host=harness.APP_HOST, handler=panel)

    def test_a_foreign_page_while_a_newer_sign_out_brings_the_panel_back(self):
        se.FakeSignin(self)
        self.start_on(f"<script>location.href = '{FOREIGN}/foreign';</script>")
        self.loop_page("/foreign", "other.example")
        shell = self.launch_shell()
        self.wait_report(lambda r: r.kind == "round" and r.host == "other.example", timeout=40)
        other = self.launch_shell("--teliv-signout", display=False)
        self.assertEqual(other.wait_exit(30), 0)
        rounds = self.rounds_while_held("other.example")
        self.assert_rounds_answer_as(rounds, FOREIGN_ANSWERS)
        self.assertEqual(se.log_lines(shell).count(se.SIGNED_OUT_LINE), 1)
        self.hold.released.set()
        self.assert_panel_works()

    def test_a_platform_page_that_signs_out_while_the_panel_reloads(self):
        se.FakeSignin(self)
        host = f"www.{harness.DOMAIN}"
        self.start_on(f"<script>location.href = 'https://{host}/signs-out';</script>")
        self.loop_page("/signs-out", host, once="teliv_signin_forget")
        self.launch_shell()
        self.assertEqual(self.wait_report("once", timeout=40)["result"], {"ok": False})
        rounds = self.rounds_while_held(host)
        own_page_refused = {"teliv_app_ready": {"err": "ready: not the application's own page"},
                            "teliv_signin_state": {"err": "no"},
                            "teliv_window_ctl": {"err": "teliv_window_ctl: unknown op"}}
        self.assertEqual({k: v for k, v in rounds[0]["results"].items() if k in own_page_refused},
                         own_page_refused)
        self.assert_rounds_answer_as(rounds, rounds[0]["results"])
        self.hold.released.set()
        self.assert_panel_works()


if __name__ == "__main__":
    harness.main()
