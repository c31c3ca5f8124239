"""The offline gate: what the main window shows in place of a failed navigation."""
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

PANEL = harness.PANEL_URL
GATE_BACKGROUND = "rgb(11, 18, 32)"


PANEL_PATH = urllib.parse.urlsplit(PANEL).path
DECLINED_ADDRESSES = ["mailto:someone@example.com?subject=hi", "teliv-app://open"]


def gate_probe():
    return os.path.join(os.environ["TELIV_BUILD_DIR"], "tests", "shell", "gate_probe")


def declining_page(address):
    """A page that keeps some state, then navigates to an address the engine does not show."""
    return ("<p>panel</p><script>window.__state = 'kept-' + Math.random();"
            f"addEventListener('load', () => {{ location.href = {json.dumps(address)}; }});</script>")


def read_ppm(path):
    """(width, height, pixel rows as bytes) of a binary PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] in (b"255", b"65535"), fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    if fields[3] == b"65535":
        pixels = pixels[::2]  # the high byte of each big-endian sample
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def gate_icon_colours(path, window):
    """Colour counts of the gate's icon: the topmost band of the page's content that differs
    from the gate's background, inside the window. A missing-glyph box is drawn in the text
    colour; the colour emoji has saturated pixels."""
    _, _, rows = read_ppm(path)
    background = (11, 18, 32)

    def differs(px):
        return max(abs(a - b) for a, b in zip(px, background)) > 24

    def pixels(y):
        row = rows[y]
        for x in range(window.x, window.x + window.width):
            yield tuple(row[3 * x:3 * x + 3])

    band_top = next((y for y in range(window.y, window.y + window.height)
                     if any(differs(px) for px in pixels(y))), None)
    if band_top is None:
        return {"band": None, "saturated": 0, "content": 0}
    saturated = content = 0
    for y in range(band_top, min(band_top + 56, window.y + window.height)):
        for px in pixels(y):
            if differs(px):
                content += 1
                if max(px) - min(px) > 60:
                    saturated += 1
    return {"band": band_top, "saturated": saturated, "content": content}


class OfflineGatePage(harness.E2ETestCase):
    """The gate installed on a plain web view, read back from the page it shows."""

    def probe(self, address, title="Corvane", retry=PANEL, superseding=None, after_failure=False):
        argv = ([gate_probe()] + (["--after-failure"] if after_failure else []) +
                [title, retry, address] + ([superseding] if superseding else []))
        proc = self.launch(argv)
        proc.wait_exit(40)
        return json.loads(proc.stdout().strip().split("\n")[-1])

    def assert_gate(self, page, status, title="Corvane", retry=PANEL):
        self.assertEqual(page["href"], "about:blank", page)
        self.assertEqual((page["lang"], page["dir"]), ("fa", "rtl"))
        self.assertEqual(page["title"], title)
        self.assertEqual(page["h1"], title)
        self.assertEqual(page["error"], f"کدِ خطا · error {status}", page)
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

    def test_http_error_statuses_of_the_page_show_the_gate_with_status_0(self):
        for status in (400, 401, 404, 500, 503):
            with self.subTest(status=status):
                self.route(f"/status-{status}", f"<p>server says {status}</p>", status=status)
                self.assert_gate(self.probe(f"https://app.teliv.com/status-{status}"), 0)

    def test_redirect_loop_shows_status_15(self):
        self.route("/loop", handler=lambda request: harness.Response(
            b"", status=302, headers={"Location": "/loop"}))
        page = self.probe("https://app.teliv.com/loop")
        self.assert_gate(page, 15)
        # WebKit stops at its own limit of redirects, and says so.
        self.assertIn("redirect", page["failure"])

    def test_error_statuses_of_sub_resources_and_frames_show_no_gate(self):
        self.route("/missing.png", "no", status=404)
        self.route("/frame-503", "<p>frame down</p>", status=503)
        self.route("/script-500.js", "x", status=500, content_type="text/javascript")
        self.page("/with-parts", '<img src="/missing.png"><iframe src="/frame-503"></iframe>'
                                 '<script src="/script-500.js"></script>')
        page = self.probe("https://app.teliv.com/with-parts")
        self.assertEqual(page["href"], "https://app.teliv.com/with-parts")
        self.assertIsNone(page["error"])
        for path in ("/missing.png", "/frame-503", "/script-500.js"):
            self.assertEqual(len(self.recorder.requests_to(path)), 1, path)

    def test_addresses_the_engine_declines_to_show_keep_the_page(self):
        for address in DECLINED_ADDRESSES:
            with self.subTest(address=address):
                path = "/declines-" + str(DECLINED_ADDRESSES.index(address))
                self.page(path, declining_page(address))
                page = self.probe(f"https://app.teliv.com{path}", after_failure=True)
                # The navigation was declined, and the page is the same document as before it.
                self.assertTrue(page["failure"].startswith("WebKitPolicyError 101 "), page)
                self.assertEqual(page["href"], f"https://app.teliv.com{path}")
                self.assertTrue(page["state"].startswith("kept-"), page)
                self.assertIsNone(page["error"])
                self.assertEqual(len(self.recorder.requests_to(path)), 1)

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

    def test_error_status_of_the_panel_shows_the_gate_which_retries(self):
        for status in (503, 404):
            with self.subTest(status=status):
                self.gate_for_error_status(status)

    def gate_for_error_status(self, status):
        # The first answer is an error; the next request can only come from the gate's retry,
        # and is held until the gate has been looked at.
        answered = []
        retried = threading.Event()
        release = threading.Event()

        def panel(request):
            answered.append(request)
            if len(answered) == 1:
                return harness.Response(f"<p>error {status}</p>", status=status)
            retried.set()
            release.wait(30)
            return harness.page_html("<p>back</p>")

        route = self.route(PANEL_PATH, handler=panel)
        shell = self.launch_shell()
        try:
            window = self.wait_window(shell)
            self.assertTrue(retried.wait(harness._scaled(25)), "the gate never retried")
            shot = os.path.join(self.dirs.logs, f"gate-{status}.ppm")
            self.assertIsNotNone(harness.screenshot(self.display, shot))
            self.screenshot(f"gate-{status}")
            icon = gate_icon_colours(shot, window)
            # The icon is the colour emoji, not a missing-glyph box in the text colour.
            self.assertIsNotNone(icon["band"], "nothing drawn on the gate's background")
            self.assertGreater(icon["saturated"], 200, icon)
            mark = self.recorder.mark()
            release.set()
            report = self.wait_report("load", timeout=25, after=mark)
            self.assertEqual(report["href"], PANEL)
            self.assertEqual(len(answered), 2)
        finally:
            release.set()
            shell.terminate()
            self.server.unroute(route)

    def test_addresses_the_engine_declines_to_show_keep_the_panel(self):
        for address in DECLINED_ADDRESSES:
            with self.subTest(address=address):
                self.declined_navigation_keeps_the_panel(address)

    def declined_navigation_keeps_the_panel(self, address):
        # The panel navigates away to an address the engine does not show, then reports once a
        # second with its state: past the gate's 10 s retry it is still the same document, and
        # it was loaded once.
        beat = ("setInterval(() => __report('beat', {state: window.__state, "
                "n: (window.__beats = (window.__beats || 0) + 1)}), 1000);")
        route = self.page(PANEL_PATH, declining_page(address) + f"<script>{beat}</script>")
        mark = self.recorder.mark()
        requests_before = len(self.recorder.requests)
        shell = self.launch_shell()
        try:
            first = self.wait_report("beat", timeout=30, after=mark)
            late = self.wait_report(lambda r: r.kind == "beat" and r["n"] >= 12, timeout=30,
                                    after=mark)
            self.assertEqual(late["state"], first["state"])
            self.assertTrue(late["state"].startswith("kept-"))
            self.assertEqual(late["href"], PANEL)
            panel_loads = [r for r in self.recorder.requests[requests_before:]
                           if r.path == PANEL_PATH]
            self.assertEqual(len(panel_loads), 1)
        finally:
            shell.terminate()
            self.server.unroute(route)


if __name__ == "__main__":
    harness.main()
