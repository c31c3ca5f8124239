"""The command-line sign-in modes of the shell binary: they answer and exit before any window."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

RECORD = {"v": 1, "user_id": "u-1", "refresh_token": "r" * 40, "updated_at": 1767000000000}


class CliModes(harness.E2ETestCase):
    use_keyring = True

    def store_record(self):
        self.keyring.store("Teliv shared sign-in", json.dumps(RECORD, separators=(",", ":")),
                           service="ir.teliv.desktop.signin", username="shared")

    def run_shell(self, *args):
        proc = self.launch_shell(*args)
        code = proc.wait_exit(20)
        self.assertEqual(self.windows(proc), [])
        return code, proc.stdout(), proc.stderr()

    def test_state_mode_wins_and_signs_nobody_out(self):
        self.store_record()
        for args in (("--teliv-signin-state",), ("--teliv-signout", "--teliv-signin-state"),
                     ("https://app.teliv.com/x", "--teliv-signin-state", "--teliv-signout")):
            with self.subTest(args=args):
                self.assertEqual(self.run_shell(*args)[:2], (0, "shared sign-in: signed in\n"))
        self.assertIsNotNone(self.keyring.lookup(service="ir.teliv.desktop.signin", username="shared"))
        self.assertEqual(self.recorder.requests_to("/api/auth/logout", "POST"), [])

    def test_signout_mode_removes_the_record_everywhere(self):
        self.route("/api/auth/logout", {}, method="POST")
        self.store_record()
        code, out, _ = self.run_shell("https://app.teliv.com/x", "extra", "--teliv-signout")
        self.assertEqual((code, out), (0, "shared sign-in: signed out (record removed)\n"))
        self.assertIsNone(self.keyring.lookup(service="ir.teliv.desktop.signin", username="shared"))
        logout = self.recorder.requests_to("/api/auth/logout", "POST")
        self.assertEqual(len(logout), 1)
        self.assertEqual(logout[0].json(), {"everywhere": True, "refreshToken": RECORD["refresh_token"]})
        self.assertEqual(self.run_shell("--teliv-signin-state")[:2], (0, "shared sign-in: signed out\n"))
        self.assertEqual(self.run_shell("--teliv-signout")[:2], (0, "shared sign-in: signed out (no record)\n"))

    def test_look_alike_switches_start_the_shell(self):
        for arg in ("--TELIV-SIGNOUT", "--teliv-signout=1", "-teliv-signin-state"):
            with self.subTest(arg=arg):
                self.page("/app/vantoris", "<p>panel</p>")
                mark = self.recorder.mark()
                proc = self.launch_shell(arg)
                report = self.wait_report("load", timeout=30, after=mark)
                self.assertEqual(report["href"], harness.PANEL_URL)
                proc.terminate()


if __name__ == "__main__":
    harness.main()
