"""The remote-desktop panel's shell: the same sources built for the panel "remote-desktop", its
identity, and the four engine commands driven from its page against an engine stand-in that the
shell finds through ProgramFiles / ProgramW6432. The vantoris shell, given the same engine,
never starts it."""
import os
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import signin_e2e as se  # noqa: E402

RD_SHELL_VAR = "TELIV_RD_SHELL_BIN"
RD_PATH = "/app/remote-desktop"
RD_URL = urllib.parse.urlunsplit(urllib.parse.urlsplit(harness.PANEL_URL)._replace(path=RD_PATH))
ENGINE = "telivremotedesktop.exe"
NOT_RD = {"err": "not the remote-desktop app"}
# Persian with a space and text a command interpreter would act on; no quote, no backslash.
PASSWORD = "گذرواژه $(id) `x`;&|"

# The engine: a banner and its JSON line for --teliv-info; the password and service starts wait
# for the test to release them through a fifo each.
ENGINE_SCRIPT = """
case "$1" in
  --teliv-info) echo "Teliv Remote Desktop engine 2.1"; echo '  {{"service":true,"id":"812 345 901","version":"2.1"}}' ;;
  --teliv-new-password) echo "new password made" ;;
  --password) cat '{password_release}' > /dev/null ;;
  --install-service) cat '{service_release}' > /dev/null ;;
esac
exit 0
"""

# Windows PowerShell as far as the shell uses it: the fixed script names the engine's start, the
# engine's path and the password come as data in the environment. Like Start-Process it starts
# the engine with the script's arguments, waiting only with -Wait, and the started engine does
# not share PowerShell's output.
POWERSHELL_SCRIPT = """
printf '%s' "$TELIV_RD_ENGINE" > '{calls}/powershell-engine'
printf '%s' "${{TELIV_RD_SECRET-unset}}" > '{calls}/powershell-secret'
case "$4" in
  *"'--password'"*" -Wait"*)
    secret=${{TELIV_RD_SECRET#\\"}}; secret=${{secret%\\"}}
    exec "$TELIV_RD_ENGINE" --password "$secret" ;;
  *"'--install-service'"*)
    "$TELIV_RD_ENGINE" --install-service < /dev/null > /dev/null 2>&1 &
    exit 0 ;;
esac
exit 9
"""


class RemoteDesktopShell(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.driver = se.PageDriver(self)
        self.program_files = os.path.join(self.dirs.base, "Program Files")
        self.program_w6432 = os.path.join(self.dirs.base, "Program W6432")
        os.makedirs(self.program_files)
        os.makedirs(self.program_w6432)
        self.password_release = self.fifo("password-release")
        self.service_release = self.fifo("service-release")
        self.stub("powershell", POWERSHELL_SCRIPT.format(calls=self.dirs.calls))

    def fifo(self, name: str) -> str:
        path = os.path.join(self.dirs.base, name)
        os.mkfifo(path)
        return path

    def release(self, fifo: str):
        with open(fifo, "w"):
            pass

    def install_engine(self) -> str:
        """The engine under ProgramW6432 by its lower-case name, so the lookup passes over the
        folder of the shell, both ProgramFiles names and the first ProgramW6432 name."""
        folder = os.path.join(self.program_w6432, "TelivRemoteDesktop")
        os.makedirs(folder, exist_ok=True)
        script = ENGINE_SCRIPT.format(password_release=self.password_release,
                                      service_release=self.service_release)
        path = os.path.join(folder, ENGINE)
        shutil.move(self.stub(ENGINE, script), path)
        return path

    def engine_calls(self) -> list[list[str]]:
        return self.stub_calls(ENGINE)

    def launch(self, argv, env=None, name=None, display=True):
        env = dict(env or {})
        env.setdefault("ProgramFiles", self.program_files)
        env.setdefault("ProgramW6432", self.program_w6432)
        return super().launch(argv, env, name, display)

    def launch_rd_shell(self):
        binary = os.environ.get(RD_SHELL_VAR)
        if not binary:
            self.skipTest(f"{RD_SHELL_VAR} does not name the remote-desktop panel's shell")
        return self.launch([binary], name="shell")

    def recorded(self, name: str) -> str:
        with open(os.path.join(self.dirs.calls, name), encoding="utf-8") as f:
            return f.read()

    def test_the_remote_desktop_shell_has_its_own_identity_and_address(self):
        self.stub("reg", "exit 1")
        self.driver.serve(RD_PATH)
        shell = self.launch_rd_shell()
        page = self.driver.wait_page(timeout=40)
        self.assertEqual(os.path.basename(shell.argv[0]), "teliv-remote-desktop")
        self.assertEqual(page["href"], RD_URL)
        self.assertEqual(page["panel"], RD_URL)
        self.assertEqual(self.stub_calls("reg"),
                         [["query", "HKCU\\Software\\teliv\\Teliv-remote-desktop", "/v", "Installer Language"]])
        window = self.wait_window(shell, lambda w: w.mapped and w.title)
        self.assertIn("io.teliv.desktop.remote-desktop", window.wm_class)
        self.assertEqual(window.title, "Corvane")
        # The panel has no icons of its own: the window carries the default 16 x 16 one.
        out = subprocess.run(["xprop", "-id", window.hex_id, "_NET_WM_ICON"], capture_output=True, text=True,
                             env=harness._x_env(self.display), timeout=10).stdout
        self.assertEqual(out.count("Icon ("), 1, out)
        self.assertIn("Icon (16 x 16):", out)

    def test_the_four_engine_commands_reach_the_engine(self):
        self.driver.serve(RD_PATH)
        self.launch_rd_shell()
        self.driver.wait_page(timeout=40)

        # No engine yet: looked up at every call.
        self.assertEqual(self.driver.call("teliv_rd_info"), {"ok": {"installed": False}})
        self.assertEqual(self.driver.call("teliv_rd_new_password"), {"err": "engine not installed"})
        self.assertEqual(self.driver.call("teliv_rd_start"), {"err": "engine not installed"})
        self.assertEqual(self.driver.call("teliv_rd_set_password", {"password": PASSWORD}),
                         {"err": "engine not installed"})
        # The password rules come before the lookup.
        self.assertEqual(self.driver.call("teliv_rd_set_password", {"password": "it's long enough"}),
                         {"err": "bad password"})
        self.assertEqual(self.driver.call("teliv_rd_set_password", {"password": "seven77"}),
                         {"err": "bad password"})
        self.assertEqual(self.stub_calls("powershell"), [])

        engine = self.install_engine()
        self.assertEqual(self.driver.call("teliv_rd_info"),
                         {"ok": {"installed": True, "service": True, "id": "812 345 901", "version": "2.1"}})
        self.assertEqual(self.driver.call("teliv_rd_new_password"), {"ok": None})
        self.assertEqual(self.engine_calls(), [["--teliv-info"], ["--teliv-new-password"]])

        # The password start is waited for: the call answers only after the engine ended.
        call_id = self.driver.send("teliv_rd_set_password", {"password": PASSWORD})
        self.wait_stub_call(ENGINE, count=3)
        self.assertFalse([r for r in self.recorder.reports if r.kind == "result" and r.get("id") == call_id])
        self.release(self.password_release)
        result = self.wait_report(lambda r: r.kind == "result" and r.get("id") == call_id, timeout=30)
        self.assertIsNone(result["ok"])
        self.assertEqual(self.engine_calls()[2], ["--password", PASSWORD])
        ps = self.stub_calls("powershell")
        self.assertEqual(len(ps), 1)
        self.assertEqual(ps[0][:3], ["-NoProfile", "-NonInteractive", "-Command"])
        self.assertEqual(len(ps[0]), 4)
        # Path and password reach PowerShell as data only, never in its script or arguments.
        self.assertNotIn(PASSWORD, ps[0][3])
        self.assertNotIn(engine, ps[0][3])
        self.assertEqual(self.recorded("powershell-engine"), engine)
        self.assertEqual(self.recorded("powershell-secret"), '"' + PASSWORD + '"')

        # The service start is not waited for: it answers while the engine still runs.
        self.assertEqual(self.driver.call("teliv_rd_start"), {"ok": None})
        self.wait_stub_call(ENGINE, count=4)
        self.assertEqual(self.engine_calls()[3], ["--install-service"])
        self.assertEqual(self.stub_calls("powershell")[1][:3], ["-NoProfile", "-NonInteractive", "-Command"])
        self.assertEqual(self.recorded("powershell-secret"), "unset")
        self.release(self.service_release)

        # Info with the engine's service off: the id is dropped.
        with open(engine) as f:
            script = f.read()
        with open(engine, "w") as f:
            f.write(script.replace('"service":true', '"service":false'))
        self.assertEqual(self.driver.call("teliv_rd_info"),
                         {"ok": {"installed": True, "service": False, "id": None, "version": "2.1"}})

    def test_the_vantoris_shell_never_starts_the_engine(self):
        self.install_engine()
        self.driver.serve(se.PANEL_PATH)
        self.launch_shell()
        self.driver.wait_page(timeout=40)
        for name, args in [("teliv_rd_info", {}), ("teliv_rd_new_password", {}), ("teliv_rd_start", {}),
                           ("teliv_rd_set_password", {"password": PASSWORD}),
                           ("teliv_rd_set_password", {"password": "x"})]:
            with self.subTest(command=name, args=args):
                self.assertEqual(self.driver.call(name, args), NOT_RD)
        self.assertEqual(self.engine_calls(), [])
        self.assertEqual(self.stub_calls("powershell"), [])


if __name__ == "__main__":
    harness.main()
