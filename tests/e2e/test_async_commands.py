"""Async commands in the real shell: slow blocking work holds no worker, so window and sign-in
commands answer while many installed-program queries wait on a PowerShell that the test holds."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import page_driver  # noqa: E402
import signin_e2e as se  # noqa: E402

MAIN = "/app/vantoris"
OTHER = "/app/async-probe"
# The runtime has 4 workers; three times as many slow calls leave none free in a runtime whose
# tasks wait for their blocking work.
RUNTIME_WORKERS = 4
SLOW_CALLS = 3 * RUNTIME_WORKERS
LISTING = [{"key": "SlowApp", "name": "Slow App", "version": "1.0", "location": "C:\\Apps\\Slow",
            "icon": ""}]


class SlowBlockingWork(harness.E2ETestCase):
    use_keyring = True

    def setUp(self):
        super().setUp()
        self.service = se.FakeSignin(self)
        self.driver = page_driver.Driver(self)
        self.driver.page(MAIN, "<h1>panel</h1>", title="panel")
        # Every PowerShell run blocks reading one line from the gate, which the test writes.
        self.gate = os.path.join(self.dirs.base, "powershell-gate")
        os.mkfifo(self.gate)
        # Held open for reading and writing, so stand-ins never block on opening it and lines
        # written before a stand-in opens it still wait there for it.
        self.gate_fd = os.open(self.gate, os.O_RDWR)
        self.addCleanup(os.close, self.gate_fd)
        answer = os.path.join(self.dirs.base, "listing.json")
        with open(answer, "w") as f:
            f.write(json.dumps(LISTING))
        self.stub("powershell", f'read -r line < "{self.gate}"; cat "{answer}"')

    def release_powershell(self, count):
        os.write(self.gate_fd, b"go\n" * count)

    def test_window_and_signin_commands_answer_while_slow_queries_hold_the_blocking_pool(self):
        shell = self.launch_shell()
        self.driver.wait_ready(MAIN, timeout=40)

        slow = [self.driver.send(MAIN, "teliv_dovrel_installed") for _ in range(SLOW_CALLS)]
        # Each query is inside its PowerShell at once: none waits for another to end.
        self.wait_stub_call("powershell", count=SLOW_CALLS, timeout=30)

        self.assertEqual(self.driver.call(MAIN, "teliv_window_ctl", {"op": "size", "width": 900, "height": 700}),
                         {"ok": True, "value": None})
        mark = self.recorder.mark()
        self.driver.page(OTHER, "<h1>probe</h1>", title="probe")
        self.assertEqual(self.driver.call(MAIN, "teliv_open_window",
                                          {"url": f"https://{harness.APP_HOST}{OTHER}", "label": "async-probe"}),
                         {"ok": True, "value": None})
        self.driver.wait_ready(OTHER, after=mark)
        self.assertEqual(self.driver.call(MAIN, "teliv_signin_mint", {"access": se.NEW_ACCESS}),
                         {"ok": True, "value": True})
        self.assertEqual(len(self.service.calls("/api/sso/client-session")), 1)

        # Not one slow call has answered: every PowerShell still waits at the gate.
        answered = [r for r in self.recorder.reports if r.get("kind") == "answer" and r.get("seq") in slow]
        self.assertEqual(answered, [])
        self.assertEqual(len(self.stub_calls("powershell")), SLOW_CALLS)

        self.release_powershell(SLOW_CALLS)
        for seq in slow:
            self.assertEqual(self.driver.answer(MAIN, seq, timeout=30), {"ok": True, "value": LISTING})
        self.assertTrue(shell.running())


if __name__ == "__main__":
    harness.main()
