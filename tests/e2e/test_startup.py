"""Start-up: the main window, its initialization script, title and address."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

GLOBALS_JS = """
<script>
__report('globals', {panel: window.__TL_PANEL_URL, lang: window.__TL_BOOT_LANG,
                     api: typeof window.__TETHER__, invoke: typeof (window.__TETHER__ && window.__TETHER__.core.invoke),
                     desktop: typeof window.__TELIV_DESKTOP__});
</script>
"""

# A stand-in for the registry tool: records its arguments and prints a query answer.
FAKE_REG = """#!/bin/sh
printf '%s\\n' "$@" >> "$REG_LOG"
printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\teliv\\\\Teliv-vantoris\\r\\n    Installer Language    REG_SZ    %s\\r\\n\\r\\n' "$REG_VALUE"
"""


class Startup(harness.E2ETestCase):
    use_window_manager = True

    def fake_reg(self, value):
        folder = os.path.join(self.dirs.base, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "reg")
        with open(path, "w") as f:
            f.write(FAKE_REG)
        os.chmod(path, 0o755)
        log = os.path.join(self.dirs.base, "reg.log")
        return {"PATH": folder + ":" + os.environ["PATH"], "REG_LOG": log, "REG_VALUE": value}, log

    def test_panel_page_sees_the_globals_and_the_window(self):
        self.page("/app/vantoris", GLOBALS_JS, title="panel")
        shell = self.launch_shell(env={"LANGUAGE": "en"})
        report = self.wait_report("globals", timeout=30)
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(report["panel"], harness.PANEL_URL)
        self.assertEqual(report["lang"], "")
        self.assertEqual(report["api"], "object")
        self.assertEqual(report["invoke"], "function")
        self.assertEqual(report["desktop"], "boolean")
        window = self.wait_window(shell, lambda w: w.maximized)
        self.assertEqual(window.title, "Corvane")
        self.assertEqual(window.min_size, (480, 360))
        self.assertIn("io.teliv.desktop.vantoris", window.wm_class)

    def test_the_window_carries_the_default_icon(self):
        self.page("/app/vantoris", GLOBALS_JS)
        shell = self.launch_shell()
        window = self.wait_window(shell)
        out = subprocess.run(["xprop", "-id", window.hex_id, "_NET_WM_ICON"], capture_output=True, text=True,
                             env=harness._x_env(self.display), timeout=10).stdout
        # xprop draws the icons it finds; there is exactly one, of 16 x 16 pixels.
        self.assertEqual(out.count("Icon ("), 1, out)
        self.assertIn("Icon (16 x 16):", out)

    def test_persian_interface_gives_the_persian_title(self):
        self.page("/app/vantoris", GLOBALS_JS)
        shell = self.launch_shell(env={"LANGUAGE": "fa_IR"})
        self.wait_report("globals", timeout=30)
        self.assertEqual(self.wait_window(shell).title, "کوروان")

    def test_installer_language_comes_from_reg(self):
        for value, lang in (("1065", "fa"), ("2057", "en"), ("REG_SZ", "")):
            with self.subTest(value=value):
                env, log = self.fake_reg(value)
                self.page("/app/vantoris", GLOBALS_JS)
                mark = self.recorder.mark()
                shell = self.launch_shell(env=env)
                report = self.wait_report("globals", timeout=30, after=mark)
                self.assertEqual(report["lang"], lang)
                with open(log) as f:
                    self.assertEqual(f.read().splitlines(),
                                     ["query", "HKCU\\Software\\teliv\\Teliv-vantoris", "/v", "Installer Language"])
                shell.terminate()
                os.remove(log)

    def test_first_argument_replaces_the_start_address(self):
        self.page("/app/other", GLOBALS_JS)
        self.page("/app/vantoris", GLOBALS_JS)
        cases = [
            ("https://app.teliv.com/app/other?x=1", "https://app.teliv.com/app/other?x=1"),
            ("http://app.teliv.com/app/other", harness.PANEL_URL),
            ("https://www.teliv.com/app/other", harness.PANEL_URL),
            ("--teliv-signout=1", harness.PANEL_URL),
        ]
        for argument, panel in cases:
            with self.subTest(argument=argument):
                mark = self.recorder.mark()
                shell = self.launch_shell(argument)
                report = self.wait_report("globals", timeout=30, after=mark)
                self.assertEqual(report["panel"], panel)
                shell.terminate()

    def test_start_address_in_capitals_opens_the_compiled_in_page(self):
        # Taken as the start address as typed, but it does not begin with the bytes "http":
        # the main window shows the embedded page and asks the server for nothing.
        self.page("/app/other", GLOBALS_JS)
        shell = self.launch_shell("HTTPS://APP.TELIV.COM/app/other")
        self.wait_window(shell)
        self.wait_window(shell, lambda w: w.maximized)
        self.assertEqual(self.recorder.requests, [])
        self.assertTrue(shell.running())


if __name__ == "__main__":
    harness.main()
