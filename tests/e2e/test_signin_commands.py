"""The sign-in commands from the panel page, and their refusals elsewhere."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness
import signin_e2e as se

PAGE_ACCESS = "page-access-token_0123456789"
PAGE_TICKET = "page-ticket_0123456789abcdef"
OTHER_PAGE = f"https://www.{harness.DOMAIN}/elsewhere"
NO = {"err": "no"}


class SigninCommands(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.service = se.FakeSignin(self)
        self.driver = se.PageDriver(self)
        self.driver.serve(se.PANEL_PATH)

    def start(self, env=None):
        shell = self.launch_shell(env=env)
        self.driver.wait_page(timeout=40)
        return shell

    def test_state_mint_share_and_forget_from_the_panel_page(self):
        shell = self.start()
        call = self.driver.call
        self.assertEqual(call("teliv_signin_state"), {"ok": {"signed_in": False}})

        # Argument errors come first and touch nothing; blanks are refused before any call.
        self.assertEqual(call("teliv_signin_share"), {
            "err": "invalid args `ticket` for command `teliv_signin_share`: "
                   "command teliv_signin_share missing required key ticket"})
        self.assertTrue(call("teliv_signin_mint", {"access": 5})["err"].startswith(
            "invalid args `access` for command `teliv_signin_mint`: "))
        self.assertEqual(call("teliv_signin_mint", {"access": "   "}), {"err": "bad-token"})
        self.assertEqual(call("teliv_signin_share", {"ticket": "\t"}), {"err": "bad-ticket"})
        self.assertEqual(self.service.calls("/api/sso/ticket") + self.service.calls("/api/sso/client-session"), [])

        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), {"ok": True})
        minted, = self.service.calls("/api/sso/ticket")
        self.assertEqual(minted.headers["authorization"], "Bearer " + PAGE_ACCESS)
        exchanged, = self.service.calls("/api/sso/client-session")
        self.assertEqual(exchanged.json(), {"ticket": se.TICKET})
        record = se.stored_record(self.keyring)
        self.assertEqual((record["user_id"], record["refresh_token"]), (se.SESSION_USER, se.SESSION_REFRESH))
        self.assertEqual(call("teliv_signin_state"), {"ok": {"signed_in": True}})

        self.assertEqual(call("teliv_signin_share", {"ticket": PAGE_TICKET}), {"ok": True})
        self.assertEqual(self.service.calls("/api/sso/client-session")[-1].json(), {"ticket": PAGE_TICKET})
        self.assertEqual(len(self.service.calls("/api/sso/ticket")), 1)

        self.assertEqual(call("teliv_signin_forget"), {"ok": True})
        logout, = self.service.calls("/api/auth/logout")
        self.assertEqual(json.loads(logout.body), {"everywhere": True, "refreshToken": se.SESSION_REFRESH})
        self.assertIsNone(se.stored_text(self.keyring))

        lines = se.log_lines(shell)
        for line in ("mint: bad-token", "adopt: bad-ticket", "mint: shared record written",
                     "adopt: shared record written", "forget: record removed"):
            self.assertIn(se.LOG_PREFIX + line, lines)
        self.assertNotIn(PAGE_ACCESS, shell.stderr())

        # teliv_signin_forget leaves the handled mark alone: the signed-out check then wipes this
        # app as for a sign-out elsewhere and shows the start address.
        mark = self.recorder.mark()
        shell.wait_output("signed out elsewhere", timeout=10)
        self.assertIsNone(self.driver.wait_page(after=mark)["stored"])

        self.assertEqual(call("teliv_signin_forget"), {"ok": False})
        self.assertIn(se.LOG_PREFIX + "forget: no record", se.log_lines(shell))

    def test_forget_here_wipes_this_app_and_returns_to_the_panel(self):
        shell = self.start()
        minted = self.driver.result("teliv_signin_mint", {"access": PAGE_ACCESS})
        self.assertEqual((minted.get("ok"), minted["stored"]), (True, "kept"))
        # Cookies and local storage last across loads until they are cleared.
        mark, requests = self.recorder.mark(), se.request_mark(self)
        self.driver.send("__reload")
        self.assertEqual(self.driver.wait_page(after=mark)["stored"], "kept")
        self.assertEqual(se.page_requests(self, se.PANEL_PATH, requests)[0].headers.get("cookie"),
                         se.SESSION_COOKIE)

        mark, requests = self.recorder.mark(), se.request_mark(self)
        forgot = self.driver.result("teliv_signin_forget_here")
        # The answer comes once the clearing has finished: the page's storage is already empty.
        self.assertEqual((forgot.get("ok"), forgot["stored"]), (True, None))
        page = self.driver.wait_page(after=mark)
        self.assertEqual(page["href"], harness.PANEL_URL)
        self.assertIsNone(page["stored"])
        self.assertIsNone(se.page_requests(self, se.PANEL_PATH, requests)[0].headers.get("cookie"))
        self.assertIsNone(se.stored_text(self.keyring))
        lines = se.log_lines(shell)
        self.assertEqual(lines[-2:], [se.LOG_PREFIX + "forget: record removed",
                                      se.LOG_PREFIX + "forget: this app clears its cookies now"])
        # This app has handled its own mark: the signed-out check finds nothing newer.
        time.sleep(3.5)
        self.assertNotIn(se.SIGNED_OUT_LINE, se.log_lines(shell))
        self.assertEqual(len(se.page_requests(self, se.PANEL_PATH, requests)), 1)

    def test_a_page_of_another_host_is_refused_but_may_sign_out_everywhere(self):
        self.driver.serve("/elsewhere", host=f"www.{harness.DOMAIN}")
        se.store_record(self.keyring, se.record_text(refresh=se.SESSION_REFRESH))
        self.service.route("/api/auth/refresh", {"error": "later"}, status=500)  # keep the record
        shell = self.start()
        mark = self.recorder.mark()
        self.driver.send("__goto", {"url": OTHER_PAGE})
        self.assertEqual(self.driver.wait_page(after=mark)["href"], OTHER_PAGE)
        call = self.driver.call
        self.assertEqual(call("teliv_signin_state"), NO)
        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), NO)
        self.assertEqual(call("teliv_signin_share", {"ticket": PAGE_TICKET}), NO)
        self.assertEqual(call("teliv_signin_forget_here"), NO)
        # The arguments are decoded before the page is looked at.
        self.assertTrue(call("teliv_signin_mint")["err"].startswith("invalid args `access`"))
        self.assertEqual(self.service.calls("/api/sso/ticket") + self.service.calls("/api/sso/client-session"), [])
        self.assertIsNotNone(se.stored_text(self.keyring))
        self.assertNotIn(se.LOG_PREFIX + "forget: this app clears its cookies now", se.log_lines(shell))

        self.assertEqual(call("teliv_signin_forget"), {"ok": True})
        self.assertIsNone(se.stored_text(self.keyring))

    def test_a_battle_window_is_refused(self):
        battle_path = se.PANEL_PATH + "/battle"
        self.driver.serve(battle_path)
        se.store_record(self.keyring, se.record_text(refresh=se.SESSION_REFRESH))
        self.service.route("/api/auth/refresh", {"error": "later"}, status=500)
        self.start()
        opened = self.driver.call("teliv_open_window", {
            "url": f"https://{harness.APP_HOST}{battle_path}?drv=battle", "label": "teliv-battle-7"})
        if opened == {"err": "Command teliv_open_window not found"}:
            self.skipTest("this shell has no teliv_open_window")
        self.assertEqual(opened, {"ok": None})
        self.driver.wait_page("battle")
        call = self.driver.call
        self.assertEqual(call("teliv_signin_state", who="battle"), NO)
        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}, who="battle"), NO)
        self.assertEqual(call("teliv_signin_share", {"ticket": PAGE_TICKET}, who="battle"), NO)
        self.assertEqual(call("teliv_signin_forget_here", who="battle"), NO)
        self.assertIsNotNone(se.stored_text(self.keyring))
        self.assertEqual(call("teliv_signin_forget", who="battle"), {"ok": True})
        self.assertIsNone(se.stored_text(self.keyring))

    def test_failures_of_the_service_and_the_lock_reach_the_page(self):
        shell = self.start()
        text = se.store_record(self.keyring)
        call = self.driver.call
        for status, error in ((401, "refused"), (503, "unavailable")):
            self.service.route("/api/sso/ticket", {}, status=status)
            self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), {"err": error})
        self.service.route("/api/sso/ticket", {"ticket": se.TICKET})
        self.service.route("/api/sso/client-session", {"user": {"id": "u"}, "token": "", "refreshToken": "short"})
        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), {"err": "no-vault"})
        self.assertEqual(call("teliv_signin_share", {"ticket": PAGE_TICKET}), {"err": "no-vault"})
        self.assertEqual(se.stored_text(self.keyring), text)

        se.hold_device_lock(self.dirs)
        started = time.monotonic()
        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), {"err": "busy"})
        self.assertGreaterEqual(time.monotonic() - started, 2.9)
        self.assertEqual(call("teliv_signin_forget"), {"err": "busy"})
        self.assertEqual(se.stored_text(self.keyring), text)
        lines = se.log_lines(shell)
        for line in ("mint: refused", "mint: unavailable", "mint: no-vault", "adopt: no-vault",
                     "mint: busy", "forget: busy"):
            self.assertIn(se.LOG_PREFIX + line, lines)

    def test_switched_off(self):
        text = se.store_record(self.keyring)
        shell = self.start(env={"TELIV_SHARED_SIGNIN": "0\n"})
        call = self.driver.call
        self.assertEqual(call("teliv_signin_state"), {"ok": {"signed_in": False}})
        self.assertEqual(call("teliv_signin_mint", {"access": PAGE_ACCESS}), {"ok": False})
        self.assertEqual(call("teliv_signin_share", {"ticket": PAGE_TICKET}), {"ok": False})
        self.assertEqual(call("teliv_signin_forget"), {"ok": False})
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertEqual([r for r in self.recorder.requests if r.path.startswith("/api/")], [])

        # forget_here still wipes this app and returns to the panel.
        mark, requests = self.recorder.mark(), se.request_mark(self)
        self.assertEqual(call("teliv_signin_forget_here"), {"ok": False})
        self.assertIsNone(self.driver.wait_page(after=mark)["stored"])
        self.assertIsNone(se.page_requests(self, se.PANEL_PATH, requests)[0].headers.get("cookie"))
        self.assertEqual(se.stored_text(self.keyring), text)
        self.assertEqual(se.log_lines(shell), [se.LOG_PREFIX + "start: off",
                                               se.LOG_PREFIX + "forget: this app clears its cookies now"])

        # The own-page refusal comes before the switch.
        mark = self.recorder.mark()
        self.driver.serve("/elsewhere", host=f"www.{harness.DOMAIN}")
        self.driver.send("__goto", {"url": OTHER_PAGE})
        self.driver.wait_page(after=mark)
        self.assertEqual(call("teliv_signin_state"), NO)
        self.assertEqual(call("teliv_signin_forget"), {"ok": False})


if __name__ == "__main__":
    harness.main()
