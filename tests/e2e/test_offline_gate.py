"""The offline gate: what the main window shows in place of a failed navigation."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

PANEL = harness.PANEL_URL
GATE_BACKGROUND = "rgb(11, 18, 32)"


def gate_probe():
    return os.path.join(os.environ["TELIV_BUILD_DIR"], "tests", "shell", "gate_probe")


class OfflineGatePage(harness.E2ETestCase):
    """The gate installed on a plain web view, read back from the page it shows."""

    def probe(self, address, title="Corvane", retry=PANEL, superseding=None):
        argv = [gate_probe(), title, retry, address] + ([superseding] if superseding else [])
        proc = self.launch(argv)
        proc.wait_exit(40)
        return json.loads(proc.stdout().strip().split("\n")[-1])

    def assert_gate(self, page, status, title="Corvane", retry=PANEL):
        self.assertEqual(page["href"], "about:blank")
        self.assertEqual((page["lang"], page["dir"]), ("fa", "rtl"))
        self.assertEqual(page["title"], title)
        self.assertEqual(page["h1"], title)
        self.assertEqual(page["error"], f"کدِ خطا · error {status}")
        self.assertEqual(page["retry"], retry)
        self.assertEqual(page["button"], "دوباره بکوش · Retry")
        self.assertEqual(page["background"], GATE_BACKGROUND)

    def test_failed_loads_show_the_gate_with_their_status(self):
        self.add_server(8444, tls="untrusted")
        self.add_server(8445, tls="wrong-host")
        cases = [
            ("https://app.teliv.com:8999/app/vantoris", 12),   # nothing listens there
            ("https://nowhere.invalid/", 13),                   # no such name
            ("https://app.teliv.com:8444/", 5),                 # a certificate of another CA
            ("https://app.teliv.com:8445/", 1),                 # a certificate for another name
        ]
        for address, status in cases:
            with self.subTest(address=address):
                self.assert_gate(self.probe(address), status)

    def test_title_and_retry_address_cannot_become_markup_or_end_the_script(self):
        title = 'A <b>&amp; "q" \'s'
        retry = 'https://app.teliv.com/app/vantoris?a=1&b="2"</script><script>x=1</script>\u2028'
        self.assert_gate(self.probe("https://app.teliv.com:8999/", title=title, retry=retry), 12,
                         title=title, retry=retry)

    def test_superseded_navigation_shows_no_gate(self):
        self.route("/slow", handler=lambda request: time.sleep(3) or "<p>slow</p>")
        self.page("/fast", "<p>fast</p>")
        page = self.probe("https://app.teliv.com/slow", superseding="https://app.teliv.com/fast")
        self.assertEqual(page["href"], "https://app.teliv.com/fast")
        self.assertIsNone(page["error"])


class OfflineGateInTheShell(harness.E2ETestCase):
    def test_gate_retries_the_start_address_every_ten_seconds(self):
        # The start address points at a port where nothing listens yet; once the server is
        # there, the gate's retry brings the page, query and all.
        start = "https://app.teliv.com:8446/app/vantoris?standalone=1&sv=1.0.0.10&x=a&y=b"
        shell = self.launch_shell(start)
        self.wait_window(shell)
        time.sleep(2)
        self.assertEqual(self.recorder.requests, [])
        server = self.add_server(8446)
        server.page("/app/vantoris", "<p>back</p>")
        began = time.monotonic()
        report = self.wait_report("load", timeout=25)
        self.assertEqual(report["href"], start)
        self.assertLess(time.monotonic() - began, 12)


if __name__ == "__main__":
    harness.main()
