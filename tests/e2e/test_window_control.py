"""teliv_window_ctl, focus of further windows and page-state refusals in the real shell, with
Openbox managing the display so that maximise, full screen and activation really happen."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_driver  # noqa: E402
import harness  # noqa: E402

MAIN = "/app/vantoris"
APP = f"https://{harness.APP_HOST}"
BATTLE = "/w/battle"
OTHER = "/w/other"


class WindowControl(harness.E2ETestCase):
    use_window_manager = True

    def setUp(self):
        super().setUp()
        self.driver = page_driver.Driver(self)
        self.driver.page(MAIN, "<h1>panel</h1>", title="panel")
        self.shell = self.launch_shell()
        self.driver.wait_ready(MAIN)
        self.main = self.wait_window(self.shell)

    def open(self, path, label, title):
        mark = self.recorder.mark()
        self.driver.page(path, f"<h1>{title}</h1>")
        self.assertIsNone(self.driver.value(MAIN, "teliv_open_window", {
            "url": APP + path, "label": label, "title": title}))
        self.driver.wait_ready(path, after=mark)
        return self.wait_window(self.shell, lambda w: w.title == title)

    def ctl(self, path, op, **size):
        return self.driver.call(path, "teliv_window_ctl", {"op": op, **size})

    def wait_state(self, window, predicate, what, timeout=10):
        def probe():
            now = harness.read_window(self.display, window.hex_id)
            return now if now is not None and predicate(now) else None
        return harness._wait_until(probe, timeout, what)

    def wait_active(self, window, timeout=10):
        harness._wait_until(lambda: self.active_window() == window.id, timeout,
                            f"window {window.title!r} to be active")

    def test_size_is_clamped_and_read_back(self):
        battle = self.open(BATTLE, "teliv-battle-size", "battle")
        cases = [
            ({"width": 100, "height": 100}, (320, 240)),
            ({"width": 9000, "height": 5000}, (7680, 4320)),
            ({}, (1280, 800)),
            ({"width": 640.9, "height": None}, (640, 800)),
            ({"width": 700, "height": 500}, (700, 500)),
        ]
        for size, expected in cases:
            with self.subTest(size=size):
                self.assertEqual(self.ctl(BATTLE, "size", **size), {"ok": True, "value": None})
                self.wait_state(battle, lambda w: (w.width, w.height) == expected, f"size {expected}")

    def test_size_centres_the_window(self):
        battle = self.open(BATTLE, "teliv-battle-centre", "battle")
        self.assertEqual(self.ctl(BATTLE, "size", width=600, height=400)["ok"], True)
        now = self.wait_state(battle, lambda w: (w.width, w.height) == (600, 400), "600 x 400")
        # Centred on the 1920 x 1080 screen, give or take the frame and any panel.
        centre_x, centre_y = now.x + now.width / 2, now.y + now.height / 2
        self.assertLess(abs(centre_x - 960), 40, now)
        self.assertLess(abs(centre_y - 540), 60, now)

    def test_size_leaves_full_screen_and_maximised(self):
        # The main window starts maximised.
        self.wait_state(self.main, lambda w: w.maximized, "the main window maximised")
        self.assertEqual(self.ctl(MAIN, "fullscreen"), {"ok": True, "value": None})
        self.wait_state(self.main, lambda w: w.fullscreen, "full screen")
        self.assertEqual(self.ctl(MAIN, "size", width=800, height=600), {"ok": True, "value": None})
        self.wait_state(self.main, lambda w: not w.fullscreen and not w.maximized
                        and (w.width, w.height) == (800, 600), "800 x 600, neither state")

    def test_maximize_fullscreen_and_frame(self):
        battle = self.open(BATTLE, "teliv-battle-states", "battle")
        self.assertEqual(self.ctl(BATTLE, "maximize")["ok"], True)
        self.wait_state(battle, lambda w: w.maximized, "maximised")
        self.assertEqual(self.ctl(BATTLE, "size", width=500, height=400)["ok"], True)
        self.wait_state(battle, lambda w: not w.maximized and (w.width, w.height) == (500, 400),
                        "unmaximised at 500 x 400")
        self.assertEqual(self.ctl(BATTLE, "frameless")["ok"], True)
        self.wait_state(battle, lambda w: not w.decorated, "no frame")
        self.assertEqual(self.ctl(BATTLE, "framed")["ok"], True)
        self.wait_state(battle, lambda w: w.decorated, "a frame")
        self.assertEqual(self.ctl(BATTLE, "fullscreen")["ok"], True)
        self.wait_state(battle, lambda w: w.fullscreen, "full screen")
        # The main window was not touched.
        main = harness.read_window(self.display, self.main.hex_id)
        self.assertTrue(main.maximized and not main.fullscreen and main.decorated)

    def test_front_focuses_the_calling_window(self):
        battle = self.open(BATTLE, "teliv-battle-front", "battle")
        self.wait_active(battle)
        self.assertEqual(self.ctl(MAIN, "front"), {"ok": True, "value": None})
        self.wait_active(self.main)
        self.assertEqual(self.ctl(BATTLE, "front"), {"ok": True, "value": None})
        self.wait_active(battle)

    def test_unknown_ops_and_bad_arguments(self):
        for op in ("Size", "minimize", "", "close "):
            with self.subTest(op=op):
                self.assertEqual(self.ctl(MAIN, op), {"ok": False, "error": "teliv_window_ctl: unknown op"})
        self.assertTrue(self.ctl(MAIN, "front", width="wide")["error"]
                        .startswith("invalid args `width` for command `teliv_window_ctl`: "))
        # All three are decoded before the operation is chosen.
        self.assertTrue(self.ctl(MAIN, "nothing", height=True)["error"]
                        .startswith("invalid args `height` for command `teliv_window_ctl`: "))
        self.assertEqual(self.driver.error(MAIN, "teliv_window_ctl", {}),
                         "invalid args `op` for command `teliv_window_ctl`: "
                         "command teliv_window_ctl missing required key op")
        self.assertEqual(len(self.windows(self.shell)), 1)

    def test_close_closes_only_the_caller(self):
        battle = self.open(BATTLE, "teliv-battle-close", "battle")
        other = self.open(OTHER, "teliv-battle-other", "other")
        self.driver.send(BATTLE, "teliv_window_ctl", {"op": "close"})
        harness._wait_until(lambda: battle.id not in [w.id for w in self.windows(self.shell)], 10,
                            "the calling window to close")
        self.assertEqual(sorted(w.id for w in self.windows(self.shell)), sorted([self.main.id, other.id]))
        self.assertTrue(self.shell.running())
        # The label is free again: a new window of it opens.
        again = self.open(BATTLE, "teliv-battle-close", "battle again")
        self.assertNotEqual(again.id, battle.id)

    def test_second_call_with_a_label_focuses_the_first_window(self):
        first = self.open(BATTLE, "teliv-battle-1", "first")
        self.wait_active(first)
        self.assertEqual(self.ctl(MAIN, "front")["ok"], True)
        self.wait_active(self.main)
        self.assertIsNone(self.driver.value(MAIN, "teliv_open_window", {
            "url": APP + OTHER, "label": "teliv-battle-1", "title": "second", "width": 500}))
        self.wait_active(first)
        now = harness.read_window(self.display, first.hex_id)
        self.assertEqual((now.title, now.width, now.height), ("first", 1280, 800))
        self.assertEqual(self.recorder.requests_to(OTHER), [])
        self.assertEqual(len(self.windows(self.shell)), 2)

    def test_label_main_focuses_the_main_window(self):
        battle = self.open(BATTLE, "teliv-battle-m", "battle")
        self.wait_active(battle)
        self.assertIsNone(self.driver.value(BATTLE, "teliv_open_window", {"url": APP + OTHER, "label": "main"}))
        self.wait_active(self.main)
        self.assertEqual(len(self.windows(self.shell)), 2)

    def test_page_state_commands_refuse_other_windows_and_pages(self):
        self.open(BATTLE, "teliv-battle-state", "battle")
        self.assertEqual(self.driver.error(BATTLE, "teliv_app_ready"), "ready: not the application's own page")
        self.assertEqual(self.driver.error(BATTLE, "teliv_gate_show"), "gate: not the application's own page")
        self.assertEqual(self.driver.error(BATTLE, "teliv_gate_open"), "gate: not the application's own page")
        # The main window on the application's own page may.
        self.assertIsNone(self.driver.value(MAIN, "teliv_app_ready"))
        self.assertIsNone(self.driver.value(MAIN, "teliv_gate_show"))

    def test_page_state_commands_refuse_the_main_window_on_another_host(self):
        # A page of another platform host in the main window: the capability lets it call,
        # but it is not the application's own page.
        page, host = "/w/elsewhere", f"www.{harness.DOMAIN}"
        self.driver.page(page, "<h1>elsewhere</h1>", host=host)
        mark = self.recorder.mark()
        self.driver.navigate(MAIN, f"https://{host}{page}")
        ready = self.driver.wait_ready(page, after=mark)
        self.assertEqual(ready.host, host)
        self.assertEqual(self.driver.error(page, "teliv_app_ready"), "ready: not the application's own page")
        self.assertEqual(self.driver.error(page, "teliv_gate_show"), "gate: not the application's own page")
        # Back on the app host it is the application's own page again.
        mark = self.recorder.mark()
        self.driver.navigate(page, harness.PANEL_URL)
        self.driver.wait_ready(MAIN, after=mark)
        self.assertIsNone(self.driver.value(MAIN, "teliv_app_ready"))


if __name__ == "__main__":
    harness.main()
