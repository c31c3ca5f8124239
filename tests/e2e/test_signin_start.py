"""The sign-in at start: a stored shared record turns into the ticket hand-off of the main window."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness
import signin_e2e as se

GLOBALS_JS = "<script>__report('panel', {panel: window.__TL_PANEL_URL});</script>"
HAND_OFF = se.LOG_PREFIX + "start: shared session \u2192 ticket hand-off"


def own_signin(reason: str) -> str:
    return f"{se.LOG_PREFIX}start: own sign-in ({reason})"


class StartSignin(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.service = se.FakeSignin(self)
        self.page(se.PANEL_PATH, GLOBALS_JS)

    def start_shell(self, *args, env=None):
        shell = self.launch_shell(*args, env=env)
        report = self.wait_report("panel", timeout=40)
        return shell, report

    def test_a_stored_record_signs_the_main_window_in_through_the_hand_off(self):
        se.store_record(self.keyring)
        shell, report = self.start_shell()
        # The page lands on the panel after the hand-off, with the start address as its global.
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(report["panel"], harness.PANEL_URL)

        refresh, = self.service.calls("/api/auth/refresh")
        self.assertEqual(refresh.json(), {"refreshToken": se.OLD_REFRESH})
        ticket, = self.service.calls("/api/sso/ticket")
        self.assertEqual(ticket.headers["authorization"], "Bearer " + se.NEW_ACCESS)
        self.assertEqual(ticket.json(), {"panel": "ilvo-desktop"})

        # The main window's first address was the hand-off, on the app host.
        hand_off, = self.recorder.requests_to("/api/sso/session", "GET")
        self.assertEqual(hand_off.host, harness.APP_HOST)
        self.assertEqual(hand_off.query, {"ticket": [se.TICKET], "next": [se.PANEL_NEXT]})
        self.assertLess(self.recorder.requests.index(hand_off),
                        self.recorder.requests.index(self.recorder.requests_to(se.PANEL_PATH, "GET")[0]))

        record = se.stored_record(self.keyring)
        self.assertEqual((record["v"], record["user_id"], record["refresh_token"]),
                         (1, se.USER_ID, se.NEW_REFRESH))
        self.assertIn(HAND_OFF, se.log_lines(shell))

        # The renewed access token went to the ticket call and nowhere else.
        for request in self.recorder.requests:
            if request is not ticket:
                self.assertNotIn(se.NEW_ACCESS, request.url + request.body.decode(errors="replace")
                                 + repr(request.headers))
        self.assertNotIn(se.NEW_ACCESS, shell.stderr() + shell.stdout())
        self.assertNotIn(se.NEW_ACCESS, se.stored_text(self.keyring))

    def test_a_failed_hand_off_shows_the_gate_which_retries_the_start_address(self):
        aborted = []

        def refuse_once(request):
            if not aborted:
                aborted.append(request)
                request.abort()
                return None
            return se.FakeSignin.hand_off(request)

        self.route("/api/sso/session", handler=refuse_once)
        se.store_record(self.keyring)
        self.launch_shell()
        # The gate's retry goes to the start address itself, not to the spent hand-off.
        report = self.wait_report("panel", timeout=40)
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(len(aborted), 1)
        self.assertEqual(len(self.recorder.requests_to("/api/sso/session", "GET")), 1)

    def test_a_refused_refresh_deletes_the_record(self):
        self.service.route("/api/auth/refresh", {"error": "expired"}, status=403)
        se.store_record(self.keyring)
        shell, report = self.start_shell()
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertIn(own_signin("refused"), se.log_lines(shell))
        self.assertIsNone(se.stored_text(self.keyring))
        self.assertEqual(self.recorder.requests_to("/api/sso/ticket"), [])
        shell.terminate()
        # The next start finds nothing.
        mark = self.recorder.mark()
        shell = self.launch_shell()
        self.wait_report("panel", timeout=40, after=mark)
        self.assertIn(own_signin("no-record"), se.log_lines(shell))

    def test_a_reply_without_a_refresh_token_is_offline(self):
        self.service.route("/api/auth/refresh", {"token": se.NEW_ACCESS})
        text = se.store_record(self.keyring)
        shell, report = self.start_shell()
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertIn(own_signin("offline"), se.log_lines(shell))
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertEqual(self.recorder.requests_to("/api/sso/session"), [])

    def test_a_ten_character_refresh_token_is_no_vault(self):
        self.service.route("/api/auth/refresh", {"token": se.NEW_ACCESS, "refreshToken": "0123456789"})
        text = se.store_record(self.keyring)
        shell, report = self.start_shell()
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertIn(own_signin("no-vault"), se.log_lines(shell))
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertEqual(self.recorder.requests_to("/api/sso/ticket"), [])

    def test_an_empty_store_is_no_record_and_asks_nothing(self):
        shell, report = self.start_shell()
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(se.log_lines(shell)[0], own_signin("no-record"))
        self.assertEqual(self.recorder.requests_to("/api/auth/refresh"), [])
        self.assertFalse(os.path.exists(os.path.join(se.signin_dir(self.dirs), "device.lock")))

    def test_switched_off_opens_the_start_address_and_touches_nothing(self):
        text = se.store_record(self.keyring)
        shell, report = self.start_shell(env={"TELIV_SHARED_SIGNIN": " 0"})
        self.assertEqual(report["href"], harness.PANEL_URL)
        self.assertEqual(se.log_lines(shell), [se.LOG_PREFIX + "start: off"])
        self.assertEqual(self.recorder.requests_to("/api/auth/refresh"), [])
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertFalse(os.path.exists(se.signin_dir(self.dirs)))


if __name__ == "__main__":
    harness.main()
