"""The access check in real pages: which windows and pages may call which commands."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

harness.add_hosts("a.b.teliv.com", "evilteliv.com")

# Calls each command and reports how it settled; then goes on to the next address.
PROBE_JS = """
<script>
(async () => {
  const calls = %s;
  const results = {};
  for (const [name, args] of calls) {
    try {
      results[name] = {ok: await window.__TETHER__.core.invoke(name, args)};
    } catch (e) {
      results[name] = {err: e};
    }
  }
  __report('probe', {results});
  const next = %s;
  if (next) setTimeout(() => location.href = next, 50);
})();
</script>
"""


def probe_page(calls, next_url=""):
    return PROBE_JS % (json.dumps(calls), json.dumps(next_url))


# Arguments nested deeper than the channel walks.
DEEP = []
for _ in range(300):
    DEEP = [DEEP]


def not_allowed(name):
    return {"err": f"Command {name} not allowed by ACL"}


class AccessCheck(harness.E2ETestCase):
    def run_probe(self, calls, *argv):
        self.page("/app/vantoris", probe_page(calls))
        self.launch_shell(*argv)
        return self.wait_report("probe", timeout=30)["results"]

    def test_main_window_on_the_panel_page(self):
        results = self.run_probe([
            ["plugin:window|title", {}],
            ["plugin:window|set_title", {"title": "x"}],
            ["ilvo_set_options", {}],
            ["ilvo_devtools", {}],
            ["Tts_stop", {}],
            ["tts_stop ", {}],
            ["teliv_app_ready", {}],
            ["teliv_gate_show", {}],
            ["tts_stop", {"deep": DEEP}],
        ])
        self.assertEqual(results["plugin:window|title"], {"ok": "Corvane"})
        self.assertEqual(results["plugin:window|set_title"], not_allowed("plugin:window|set_title"))
        self.assertEqual(results["ilvo_set_options"], {"err": "Command ilvo_set_options not found"})
        self.assertEqual(results["ilvo_devtools"], {"err": "Command ilvo_devtools not found"})
        self.assertEqual(results["Tts_stop"], not_allowed("Tts_stop"))
        self.assertEqual(results["tts_stop "], not_allowed("tts_stop "))
        self.assertEqual(results["teliv_app_ready"], {"ok": None})
        self.assertEqual(results["teliv_gate_show"], {"ok": None})
        self.assertEqual(results["tts_stop"], {"err": "malformed command call"})

    def test_argument_decoding(self):
        self.stub("spd-say")
        bytes_call = """
          (async () => {
            const out = {};
            for (const name of ['tts_stop', 'tts_speak']) {
              try { out[name] = {ok: await window.__TETHER__.core.invoke(name, new Uint8Array([1, 2, 3]))}; }
              catch (e) { out[name] = {err: e}; }
            }
            __report('bytes', {results: out});
          })();"""
        self.page("/app/vantoris", probe_page([
            ["tts_speak", {}],
            ["tts_speak", {"text": "hi", "rate": "fast"}],
            ["tts_speak", {"text": "hi", "rate": None, "lang": None, "slot": 7}],
            ["tts_stop", [1, 2]],
        ]) + f"<script>{bytes_call}</script>")
        # Each name keeps its last answer in the report, so probe the failing ones apart.
        self.launch_shell()
        results = self.wait_report("probe", timeout=30)["results"]
        self.assertEqual(results["tts_speak"], {"ok": None})
        self.assertEqual(results["tts_stop"], {"ok": None})
        bytes_results = self.wait_report("bytes", timeout=30)["results"]
        self.assertEqual(bytes_results["tts_stop"], {"ok": None})
        self.assertEqual(bytes_results["tts_speak"], {
            "err": "invalid args `text` for command `tts_speak`: command tts_speak expected a value "
                   "for key text but the IPC call used a bytes payload"})

    def test_bad_arguments_answer_before_the_body_runs(self):
        self.stub("spd-say")
        cases = [
            ({}, "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"),
            ({"text": "hi", "rate": "fast"},
             "invalid args `rate` for command `tts_speak`: [json.exception.type_error.302] type must be number, but is string"),
            ({"text": 5}, "invalid args `text` for command `tts_speak`: [json.exception.type_error.302] type must be string, but is number"),
            ({"text": None}, "invalid args `text` for command `tts_speak`: [json.exception.type_error.302] type must be string, but is null"),
        ]
        for i, (args, text) in enumerate(cases):
            self.page(f"/case{i}", probe_page([["tts_speak", args]], f"https://app.teliv.com/case{i + 1}" if i + 1 < len(cases) else ""))
        self.page("/app/vantoris", probe_page([], "https://app.teliv.com/case0"))
        self.launch_shell()
        for i, (args, text) in enumerate(cases):
            with self.subTest(args=args):
                report = self.wait_report(lambda r, i=i: r["kind"] == "probe" and r["href"].endswith(f"/case{i}"), timeout=30)
                self.assertEqual(report["results"]["tts_speak"], {"err": text})
        speaks = [call for call in self.stub_calls("spd-say") if "hi" in call]
        self.assertEqual(speaks, [])

    def test_pages_of_other_hosts_in_the_main_window(self):
        servers = [self.server, self.add_server(80, tls=None), self.add_server(8443)]
        calls = [["plugin:window|title", {}], ["teliv_app_ready", {}]]
        ready_refused = {"err": "ready: not the application's own page"}
        cases = [
            # address, title result, teliv_app_ready result
            ("https://www.teliv.com/probe0", {"ok": "Corvane"}, ready_refused),
            ("https://a.b.teliv.com/probe1", {"ok": "Corvane"}, ready_refused),
            ("https://id.teliv.com/probe2", {"ok": "Corvane"}, ready_refused),
            ("https://APP.teliv.com:8443/probe3#f", {"ok": "Corvane"}, {"ok": None}),
            ("https://teliv.com/probe4", not_allowed("plugin:window|title"), not_allowed("teliv_app_ready")),
            ("https://evilteliv.com/probe5", not_allowed("plugin:window|title"), not_allowed("teliv_app_ready")),
            ("https://other.example/probe6", not_allowed("plugin:window|title"), not_allowed("teliv_app_ready")),
            ("http://app.teliv.com/probe7", not_allowed("plugin:window|title"), not_allowed("teliv_app_ready")),
        ]
        # Each page probes, then sends the window on to the next one.
        urls = [c[0] for c in cases]
        for i, url in enumerate(urls):
            nxt = urls[i + 1] if i + 1 < len(urls) else ""
            for server in servers:
                server.page(f"/probe{i}", probe_page(calls, nxt))
        self.page("/app/vantoris", probe_page([], urls[0]))
        self.launch_shell()
        for url, title, ready in cases:
            with self.subTest(url=url):
                report = self.wait_report(
                    lambda r: r["kind"] == "probe" and r["href"].lower().startswith(url.split("#")[0].lower()),
                    timeout=30)
                self.assertEqual(report["results"]["plugin:window|title"], title)
                self.assertEqual(report["results"]["teliv_app_ready"], ready)

    def test_sub_frames_cannot_call(self):
        frame_js = """<script>
          const h = window.webkit && window.webkit.messageHandlers;
          let parentCall = 'no-error';
          try { parent.document.dispatchEvent(new CustomEvent('tether:call', {detail: '1\\n"teliv_app_ready"\\n{"a":{}}'})); }
          catch (e) { parentCall = e.name; }
          __report('frame', {api: typeof window.__TETHER__, channel: typeof (h && h.tether), parentCall});
        </script>"""
        self.page("/frame", frame_js, host="other.example")
        self.page("/frame", frame_js, host="www.teliv.com")
        self.page("/app/vantoris",
                  '<iframe src="https://other.example/frame"></iframe>'
                  '<iframe src="https://www.teliv.com/frame"></iframe>')
        self.launch_shell()
        for host in ("other.example", "www.teliv.com"):
            with self.subTest(host=host):
                report = self.wait_report(lambda r, h=host: r["kind"] == "frame" and h in r["href"], timeout=30)
                self.assertEqual(report["api"], "undefined")
                self.assertEqual(report["channel"], "undefined")
                self.assertEqual(report["parentCall"], "SecurityError")


if __name__ == "__main__":
    harness.main()
