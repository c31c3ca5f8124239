"""teliv_open_window and teliv_open_app_window in the real shell, without a window manager."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_driver  # noqa: E402
import harness  # noqa: E402

MAIN = "/app/vantoris"
APP = f"https://{harness.APP_HOST}"


class OpenWindow(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.driver = page_driver.Driver(self)
        self.driver.page(MAIN, "<h1>panel</h1>", title="panel")
        self.shell = self.launch_shell()
        self.driver.wait_ready(MAIN)

    def open(self, path, **args):
        """Opens a window on `path` from the main page; answers its ready report."""
        mark = self.recorder.mark()
        self.driver.page(path, f"<h1>{path}</h1>", title="page title")
        args.setdefault("url", APP + path)
        self.assertIsNone(self.driver.value(MAIN, "teliv_open_window", args))
        return self.driver.wait_ready(path, after=mark)

    def window_of(self, title):
        return self.wait_window(self.shell, lambda w: w.title == title)

    def test_addresses_that_are_refused(self):
        cases = [
            ("/app/vantoris", "bad address"),
            ("app.teliv.com/app/vantoris", "bad address"),
            ("", "bad address"),
            (f"http://{harness.APP_HOST}/app/vantoris", "foreign host refused"),
            (f"https://www.{harness.DOMAIN}/", "foreign host refused"),
            (f"https://{harness.APP_HOST}.evil.example/", "foreign host refused"),
            ("https://evil.example/?u=https://app.teliv.com/", "foreign host refused"),
            ("data:text/html,hi", "foreign host refused"),
        ]
        for url, text in cases:
            with self.subTest(url=url):
                self.assertEqual(self.driver.error(MAIN, "teliv_open_window", {"url": url}),
                                 "teliv_open_window: " + text)
                self.assertEqual(self.driver.error(MAIN, "teliv_open_app_window", {"url": url}), text)
        self.assertEqual(len(self.windows(self.shell)), 1)

    def test_argument_errors_come_first(self):
        self.assertEqual(
            self.driver.error(MAIN, "teliv_open_window", {}),
            "invalid args `url` for command `teliv_open_window`: "
            "command teliv_open_window missing required key url")
        self.assertTrue(self.driver.error(MAIN, "teliv_open_window", {"url": APP + "/x", "width": "wide"})
                        .startswith("invalid args `width` for command `teliv_open_window`: "))
        self.assertTrue(self.driver.error(MAIN, "teliv_open_app_window", {"url": 7})
                        .startswith("invalid args `url` for command `teliv_open_app_window`: "))
        self.assertEqual(len(self.windows(self.shell)), 1)

    def test_new_window_defaults_and_script(self):
        ready = self.open("/w/defaults", url=f"HTTPS://APP.TELIV.COM/w/defaults?q=1")
        self.assertEqual(ready["href"], APP + "/w/defaults?q=1")
        self.assertEqual(ready["panelUrl"], harness.PANEL_URL)
        self.assertIsNone(ready["bootLang"])
        window = self.window_of("تلیو")
        self.assertEqual((window.width, window.height), (1280, 800))
        self.assertIn(window.min_size, (None, (0, 0)))  # no minimum of its own
        self.assertEqual(len(self.windows(self.shell)), 2)

    def test_sizes_are_clamped(self):
        cases = [
            ({"width": 100, "height": 200}, (480, 360)),
            ({"width": 10000, "height": 10000}, (7680, 4320)),
            ({"width": 900.7, "height": None}, (900, 800)),
            ({"width": 640, "height": 480}, (640, 480)),
        ]
        for number, (size, expected) in enumerate(cases):
            with self.subTest(size=size):
                title = f"size {number}"
                self.open(f"/w/size{number}", label=f"size-{number}", title=title, **size)
                window = self.window_of(title)
                self.assertEqual((window.width, window.height), expected)

    def test_titles(self):
        self.open("/w/given", label="given", title="Battle · نبرد")
        self.window_of("Battle · نبرد")
        self.open("/w/null", label="null", title=None)
        self.window_of("تلیو")
        self.open("/w/empty", label="empty", title="")
        # The window's title stays empty; the page's own title does not replace it.
        titles = sorted(w.title for w in self.windows(self.shell))
        self.assertIn("", titles)

    def test_cleaned_label_decides_what_pages_may_call(self):
        # "teliv-battle-" with Persian letters around the digit cleans to a label that the
        # capability allows, so the page there may call commands.
        self.open("/w/battle", label="teliv-battle-نبرد1")
        self.assertIs(self.driver.value("/w/battle", "tts_stop"), None)
        # Persian letters only: "teliv-game", where pages may call nothing.
        self.open("/w/game", label="نبرد")
        self.assertTrue(self.driver.error("/w/game", "tts_stop"))

    def test_window_labels_the_capability_admits(self):
        # Whole-label, case-sensitive globs: "main", "teliv-battle-*", "private-*".
        # Each driven page holds one of the engine's few connections to the host, so admitted
        # windows are closed again and the refused ones are few.
        cases = [
            ("teliv-battle-", True), ("private-x", True),
            ("teliv-battle", False), ("Teliv-battle-1", False), ("xteliv-battle-1", False), ("teliv-game", False),
        ]
        for i, (label, admitted) in enumerate(cases):
            with self.subTest(label=label):
                path = f"/w/label{i}"
                self.open(path, label=label)
                if admitted:
                    self.assertEqual(self.driver.value(path, "plugin:window|title"), "تلیو")
                    # The page goes with its window, so no answer comes back.
                    self.driver.send(path, "teliv_window_ctl", {"op": "close"})
                    harness._wait_until(lambda: len(self.windows(self.shell)) == 1, 15, "the window to close")
                else:
                    self.assertEqual(self.driver.error(path, "teliv_open_window", {"url": APP + "/w/x"}),
                                     "Command teliv_open_window not allowed by ACL")

    def test_same_cleaned_label_opens_no_second_window(self):
        self.open("/w/first", label="Battle Room #1", title="first")
        first = self.window_of("first")
        mark = self.recorder.mark()
        self.driver.page("/w/second", "")
        self.assertIsNone(self.driver.value(MAIN, "teliv_open_window", {
            "url": APP + "/w/second", "label": "BattleRoom1", "title": "second", "width": 500}))
        time.sleep(1)
        self.assertEqual(self.recorder.requests_to("/w/second"), [])
        windows = self.windows(self.shell)
        self.assertEqual(len(windows), 2)
        again = [w for w in windows if w.id == first.id][0]
        self.assertEqual((again.title, again.width, again.height), ("first", 1280, 800))
        self.assertEqual([r for r in self.recorder.reports[mark:] if r.get("kind") == "ready"], [])

    def test_label_main_brings_the_main_window_forward(self):
        self.assertIsNone(self.driver.value(MAIN, "teliv_open_window", {"url": APP + "/w/x", "label": "main"}))
        time.sleep(1)
        self.assertEqual(len(self.windows(self.shell)), 1)
        self.assertEqual(self.recorder.requests_to("/w/x"), [])

    def test_open_app_window_starts_a_second_shell(self):
        self.driver.page("/w/instance", "<h1>second instance</h1>")
        mark = self.recorder.mark()
        self.assertIsNone(self.driver.value(
            MAIN, "teliv_open_app_window", {"url": f"HTTPS://{harness.APP_HOST.upper()}/w/instance"}))
        ready = self.driver.wait_ready("/w/instance", timeout=40, after=mark)
        # The second instance opened its main window on the address, so the page there is
        # the application's own page of that instance.
        self.assertEqual(ready["href"], APP + "/w/instance")
        self.assertEqual(ready["panelUrl"], APP + "/w/instance")
        self.assertIs(self.driver.value("/w/instance", "teliv_app_ready"), None)
        others = second_instances(self.shell, APP + "/w/instance")
        self.assertEqual(len(others), 1)
        # The calling process opened no window of its own.
        self.assertEqual(len(self.windows(self.shell)), 1)
        for pid in others:
            harness._kill_quietly(pid, 15)


def second_instances(shell, address):
    """Processes of the shell's program started with `address` as their one argument."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            exe = os.readlink(f"/proc/{name}/exe")
        except OSError:
            continue
        if argv[1:] == [address.encode()] and exe == os.readlink(f"/proc/{shell.pid}/exe"):
            found.append(int(name))
    return found


if __name__ == "__main__":
    harness.main()
