"""The sign-in at start where it has to wait: a ticket call that times out, a held device lock."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness
import signin_e2e as se

GLOBALS_JS = "<script>__report('panel', {panel: window.__TL_PANEL_URL});</script>"


def own_signin(reason: str) -> str:
    return f"{se.LOG_PREFIX}start: own sign-in ({reason})"


class StartSigninWaits(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.service = se.FakeSignin(self)
        self.page(se.PANEL_PATH, GLOBALS_JS)

    def test_a_ticket_call_that_times_out_keeps_the_renewed_record(self):
        def never_in_time(request):
            time.sleep(12)  # past the client's 8 s
            return {"ticket": se.TICKET}
        self.service.route("/api/sso/ticket", handler=never_in_time)
        se.store_record(self.keyring)
        shell = self.launch_shell()
        report = self.wait_report("panel", timeout=60)
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertIn(own_signin("offline"), se.log_lines(shell))
        self.assertEqual(se.stored_record(self.keyring)["refresh_token"], se.NEW_REFRESH)
        self.assertEqual(self.recorder.requests_to("/api/sso/session"), [])

    def test_a_held_device_lock_is_busy_after_about_three_seconds(self):
        text = se.store_record(self.keyring)
        lock = se.hold_device_lock(self.dirs)
        shell = self.launch_shell()
        shell.wait_output(r"start: own sign-in \(busy\)", timeout=30)
        waited = time.monotonic() - shell.started
        self.assertGreaterEqual(waited, 2.9)
        report = self.wait_report("panel", timeout=40)
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(self.recorder.requests_to("/api/auth/refresh"), [])
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertTrue(os.path.exists(lock))  # the other app's lock is left alone


if __name__ == "__main__":
    harness.main()
