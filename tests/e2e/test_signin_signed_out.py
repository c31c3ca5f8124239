"""Signed out elsewhere: a sign-out everywhere in another process wipes the running shell."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness
import signin_e2e as se


class SignedOutElsewhere(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.service = se.FakeSignin(self)
        self.driver = se.PageDriver(self)
        self.driver.serve(se.PANEL_PATH)

    def sign_out_in_another_process(self, expected: str, env=None):
        other = self.launch_shell("--teliv-signout", env=env, display=False)
        self.assertEqual(other.wait_exit(30), 0)
        self.assertEqual(other.stdout(), f"shared sign-in: signed out ({expected})\n")

    def linked_signin_dir(self, mode: int) -> tuple[str, str]:
        """TELIV_SIGNIN_DIR naming a link of ours to a folder with `mode`: (link, folder)."""
        folder = os.path.join(self.dirs.home, "shared-signin")
        os.mkdir(folder)
        os.chmod(folder, mode)
        link = os.path.join(self.dirs.runtime, "signin-link")
        os.symlink(folder, link)
        return link, folder

    def test_a_linked_folder_of_our_own_is_shared(self):
        link, folder = self.linked_signin_dir(0o700)
        env = {"TELIV_SIGNIN_DIR": link}
        shell = self.launch_shell(env=env)
        self.driver.wait_page(timeout=40)
        mark = self.recorder.mark()
        self.sign_out_in_another_process("no record", env=env)
        self.assertTrue(os.path.exists(os.path.join(folder, "signed-out-at")))
        self.driver.wait_page(after=mark, timeout=10)
        self.assertEqual(self.signed_out_lines(shell), 1)
        self.assertNotIn("refused", shell.stderr())

    def test_a_linked_folder_others_can_write_is_refused_and_logged(self):
        link, folder = self.linked_signin_dir(0o777)
        env = {"TELIV_SIGNIN_DIR": link}
        refusal = (f"{se.LOG_PREFIX}sign-in folder {link} is refused: "
                   "its link leads to a folder that other users can write")
        shell = self.launch_shell(env=env)
        self.driver.wait_page(timeout=40)
        other = self.launch_shell("--teliv-signout", env=env, display=False)
        self.assertEqual(other.wait_exit(30), 2)
        # The command-line mode prints its own line and nothing else.
        self.assertEqual(other.stderr().splitlines(), ["shared sign-in: sign-out failed (busy)"])
        self.assertEqual(os.listdir(folder), [])
        # A mark planted there by someone else is never taken; the refusal is logged once.
        with open(os.path.join(folder, "signed-out-at"), "w") as f:
            f.write("%d\n" % (time.time() * 1000 + 60000))
        requests = se.request_mark(self)
        time.sleep(3.5)
        self.assertEqual(self.signed_out_lines(shell), 0)
        self.assertEqual(se.page_requests(self, se.PANEL_PATH, requests), [])
        self.assertEqual(se.log_lines(shell).count(refusal), 1)

    def signed_out_lines(self, shell) -> int:
        return se.log_lines(shell).count(se.SIGNED_OUT_LINE)

    def test_a_sign_out_in_a_second_process_clears_this_shell_once(self):
        shell = self.launch_shell()
        self.driver.wait_page(timeout=40)
        # The page's cookie and local storage outlive a reload.
        mark = self.recorder.mark()
        self.driver.send("__reload")
        self.assertEqual(self.driver.wait_page(after=mark)["stored"], "kept")

        se.store_record(self.keyring)
        mark, requests = self.recorder.mark(), se.request_mark(self)
        self.sign_out_in_another_process("record removed")
        signed_out_at = time.monotonic()
        page = self.driver.wait_page(after=mark, timeout=10)
        # One watch period and the page's load.
        self.assertLess(time.monotonic() - signed_out_at, (1.5 + 2.0) * harness.timeout_scale())
        self.assertEqual(page["href"], harness.PANEL_URL)
        self.assertIsNone(page["stored"])
        self.assertIsNone(se.page_requests(self, se.PANEL_PATH, requests)[0].headers.get("cookie"))
        self.assertEqual(self.signed_out_lines(shell), 1)
        self.assertEqual(len(self.service.calls("/api/auth/logout")), 1)

        # The same mark is not handled twice.
        time.sleep(3.5)
        self.assertEqual(self.signed_out_lines(shell), 1)
        self.assertEqual(len(se.page_requests(self, se.PANEL_PATH, requests)), 1)

        # A later sign-out is, also without a record.
        mark = self.recorder.mark()
        self.sign_out_in_another_process("no record")
        self.driver.wait_page(after=mark, timeout=10)
        self.assertEqual(self.signed_out_lines(shell), 2)

    def test_a_deleted_mark_changes_nothing(self):
        shell = self.launch_shell()
        self.driver.wait_page(timeout=40)
        mark = self.recorder.mark()
        self.sign_out_in_another_process("no record")
        self.driver.wait_page(after=mark, timeout=10)
        os.remove(os.path.join(se.signin_dir(self.dirs), "signed-out-at"))
        requests = se.request_mark(self)
        time.sleep(3.5)
        self.assertEqual(self.signed_out_lines(shell), 1)
        self.assertEqual(se.page_requests(self, se.PANEL_PATH, requests), [])

    def test_switched_off_no_watch_runs(self):
        for value in ("0", " 0", "0\n"):
            with self.subTest(value=value):
                mark = self.recorder.mark()
                shell = self.launch_shell(env={"TELIV_SHARED_SIGNIN": value})
                self.driver.wait_page(timeout=40, after=mark)
                requests = se.request_mark(self)
                self.sign_out_in_another_process("no record")
                time.sleep(3.5)
                self.assertEqual(se.log_lines(shell), [se.LOG_PREFIX + "start: off"])
                self.assertEqual(se.page_requests(self, se.PANEL_PATH, requests), [])
                shell.terminate()

    def wait_active(self, window: harness.XWindow, timeout: float = 15):
        deadline = time.monotonic() + timeout * harness.timeout_scale()
        while self.active_window() != window.id:
            if time.monotonic() > deadline:
                self.fail(f"window {window.hex_id} did not become active")
            time.sleep(0.05)

    def test_focus_back_on_the_main_window_with_a_new_mark(self):
        # The check then runs from the window's focus hook on the main thread too, while the
        # watcher may run it at the same time: one clearing, and the shell keeps answering.
        bare = harness.bare_window_binary()
        if bare is None:
            self.skipTest(f"{harness.BARE_WINDOW_VAR} does not name the bare_window program")
        self.start_window_manager()
        shell = self.launch_shell()
        self.driver.wait_page(timeout=40)
        self.wait_active(self.wait_window(shell))
        other = self.launch([bare, "about:blank"], name="bare_window")
        self.wait_active(self.wait_window(other))

        mark = self.recorder.mark()
        self.sign_out_in_another_process("no record")
        other.terminate()
        self.wait_active(self.wait_window(shell))
        self.assertIsNone(self.driver.wait_page(after=mark, timeout=10)["stored"])
        time.sleep(2)
        self.assertEqual(self.signed_out_lines(shell), 1)
        self.assertEqual(self.driver.call("teliv_signin_state"), {"ok": {"signed_in": False}})


if __name__ == "__main__":
    harness.main()
